// korvfix as the power-cut and fault tiers run it: the backup put in place
// the way a file system without hard links (rename) or without either
// (claim) gets it, as the unit tests force them, or as the file system at
// hand allows (natural); and, to show the tiers would catch it, a run with
// one of its durability steps, or of those that leave nothing behind, taken
// out.
//
//   korvfix_forced WAY [WEAKENING...] [--restore]
//   WAY: link | rename | claim | natural (link, rename and claim copy under a
//        temporary name, as a file system without files that have no name does)
//   WEAKENING: without-copy-flush | without-folder-sync | without-write-through
//              | claim-renamed-before-flush | without-unnamed-file | without-clearing
//              | without-hold | ending-well-after-the-backup | restore-by-copy
//              | without-turns | key-wait-deaf-to-breaks
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "patch/program.h"
#include "files/copy_file_posix.h"
#include "files/folder_sync_posix.h"
#include "forced/optional_turns.h"
#include "forced/planted_break.h"
#include "support/forwarding_api.h"
#include "support/refused_call.h"
#include "win/win_api.h"

namespace {

using testing_support::Refused;

int Skipped(int) {
  return 0;
}

int NoUnnamedFiles(const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

void NothingCleared(const char*) {}

int NotHeld(int) {
  return -1;
}

// The copy flushed only once it has the backup's name: a power cut in
// between leaves a backup of the full size that is not whole.
int RenameThenFlush(const char* from, const char* to) {
  if (::rename(from, to) != 0) return -1;
  const int fd = ::open(to, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flushed = ::fsync(fd);
  ::close(fd);
  return flushed;
}

// The undo as a copy made by hand: the backup's bytes written over the
// patched file, then the backup removed. A kill in between leaves a target
// that is neither.
BOOL CopyOver(LPCSTR existing, LPCSTR newName) {
  const int from = ::open(existing, O_RDONLY | O_CLOEXEC);
  const int to = ::open(newName, O_WRONLY | O_TRUNC | O_CLOEXEC);
  char buffer[64 * 1024];
  ssize_t got = 0;
  bool copied = from >= 0 && to >= 0;
  while (copied && (got = ::read(from, buffer, sizeof buffer)) > 0) {
    copied = ::write(to, buffer, static_cast<size_t>(got)) == got;
  }
  copied = copied && got == 0;
  if (from >= 0) ::close(from);
  if (to >= 0) ::close(to);
  return copied && ::unlink(existing) == 0 ? TRUE : FALSE;
}

// The platform's calls, but for what a control weakens: the target opened
// without write-through (its writes stay in memory after "success!"), the
// backup put back by a copy over the target, no turns taken with other
// runs in the folder, or a key wait that a break does not end (it waits
// for a key on the terminal alone, and only then reads it as the program
// does).
class Weakened final : public forced::OptionalTurns {
 public:
  bool writeThrough = true;
  bool restoreByCopy = false;
  bool deafToBreaks = false;

  BOOL ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count, DWORD* read) override {
    if (deafToBreaks) {
      // What is painted shown first, as the program's own wait does: a
      // flush of no file shows it.
      ForwardingApi::FlushFileBuffers(INVALID_HANDLE_VALUE);
      static const int terminal = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
      pollfd key{terminal, POLLIN, 0};
      while (::poll(&key, 1, -1) < 0 && errno == EINTR) {
      }
    }
    return ForwardingApi::ReadConsoleInputA(console, records, count, read);
  }

  HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                     DWORD flags, HANDLE templateFile) override {
    const DWORD without = writeThrough ? 0 : static_cast<DWORD>(FILE_FLAG_WRITE_THROUGH);
    return ForwardingApi::CreateFileA(name, access, share, security, disposition, flags & ~without,
                                      templateFile);
  }
  BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) override {
    return restoreByCopy ? CopyOver(existing, newName)
                         : ForwardingApi::MoveFileExA(existing, newName, flags);
  }
};

bool Is(const char* argument, const char* name) {
  return std::strcmp(argument, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const char* way = argv[1];
  if (!Is(way, "natural")) files::namelessCopyCalls.openUnnamed = NoUnnamedFiles;
  if (Is(way, "rename") || Is(way, "claim")) files::noReplaceCalls.link = Refused<EPERM>;
  if (Is(way, "claim")) files::noReplaceCalls.renameNoReplace = Refused<EINVAL>;
  if (!Is(way, "link") && !Is(way, "rename") && !Is(way, "claim") && !Is(way, "natural")) {
    return 64;
  }
  static Weakened weakened;
  bool restore = false;
  for (int i = 2; i < argc; ++i) {
    if (Is(argv[i], "--restore")) {
      restore = true;
    } else if (Is(argv[i], "restore-by-copy")) {
      weakened.restoreByCopy = true;
      win::InstallApi(&weakened);
    } else if (Is(argv[i], "without-copy-flush")) {
      files::syncCalls.flushCopy = Skipped;
    } else if (Is(argv[i], "without-folder-sync")) {
      files::syncCalls.syncFolder = Skipped;
    } else if (Is(argv[i], "without-write-through")) {
      weakened.writeThrough = false;
      win::InstallApi(&weakened);
    } else if (Is(argv[i], "key-wait-deaf-to-breaks")) {
      weakened.deafToBreaks = true;
      win::InstallApi(&weakened);
    } else if (Is(argv[i], "without-turns")) {
      weakened.takesTurns = false;
      win::InstallApi(&weakened);
    } else if (Is(argv[i], "without-unnamed-file")) {
      files::namelessCopyCalls.openUnnamed = NoUnnamedFiles;
    } else if (Is(argv[i], "without-clearing")) {
      files::namelessCopyCalls.clear = NothingCleared;
    } else if (Is(argv[i], "without-hold")) {
      files::namelessCopyCalls.hold = NotHeld;
    } else if (Is(argv[i], "ending-well-after-the-backup")) {
      forced::PlantEndingWellAfterTheBackup();
    } else if (Is(argv[i], "claim-renamed-before-flush")) {
      files::syncCalls.flushCopy = Skipped;
      files::noReplaceCalls.renameOverClaim = RenameThenFlush;
    } else {
      return 64;
    }
  }
  char restoreSwitch[] = "--restore";
  char* run[] = {argv[0], restore ? restoreSwitch : nullptr, nullptr};
  return patch::RunProgram(restore ? 2 : 1, run);
}
