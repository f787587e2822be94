// korvfix.exe as the fault tier's controls run it: with the steps that leave
// nothing behind taken out, or a break handled late or wrongly, to show that
// the tier would catch it.
//
//   korvfix_forced.exe natural [WEAKENING...] [--restore]
//   WEAKENING: without-deletion-mark | without-clearing | listening-late
//              | ending-well-after-the-backup | restore-by-copy | without-turns
//              | without-modes-put-back | key-wait-deaf-to-breaks
#include <cstring>

#include "forced/optional_turns.h"
#include "forced/planted_break.h"
#include "patch/program.h"
#include "files/copy_file_win32.h"
#include "win/win_api.h"

namespace {

BOOL NoMark(HANDLE, BOOL) {
  return TRUE;
}

void NothingCleared(const char*) {}

// The undo as a copy made by hand: the backup's bytes written over the
// patched file, then the backup deleted. A kill in between leaves a target
// that is neither.
BOOL WINAPI CopyOver(LPCSTR existing, LPCSTR newName, DWORD flags) {
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return ::MoveFileExA(existing, newName, flags);
  return ::CopyFileA(existing, newName, FALSE) && ::DeleteFileA(existing);
}

// The platform's calls, but for what a control weakens: no turns taken with
// other runs in the folder, the console's modes left at 0, or a key wait
// that a break does not end (kernel32's own read, which watches no halt).
class Weakened final : public forced::OptionalTurns {
 public:
  bool putsModesBack = true;
  bool deafToBreaks = false;

  BOOL SetConsoleMode(HANDLE console, DWORD mode) override {
    return mode == 0 || putsModesBack ? ForwardingApi::SetConsoleMode(console, mode) : TRUE;
  }
  BOOL ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count, DWORD* read) override {
    return deafToBreaks ? ::ReadConsoleInputA(console, records, count, read)
                        : ForwardingApi::ReadConsoleInputA(console, records, count, read);
  }
};

bool Is(const char* argument, const char* name) {
  return std::strcmp(argument, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !Is(argv[1], "natural")) return 64;
  bool restore = false;
  static Weakened weakened;
  for (int i = 2; i < argc; ++i) {
    if (Is(argv[i], "--restore")) {
      restore = true;
    } else if (Is(argv[i], "restore-by-copy")) {
      files::writeThroughCalls.putInPlace = CopyOver;
    } else if (Is(argv[i], "without-deletion-mark")) {
      files::deleteOnCloseCalls.markForDeletion = NoMark;
    } else if (Is(argv[i], "without-clearing")) {
      files::deleteOnCloseCalls.clear = NothingCleared;
    } else if (Is(argv[i], "without-turns")) {
      weakened.takesTurns = false;
      win::InstallApi(&weakened);
    } else if (Is(argv[i], "without-modes-put-back")) {
      weakened.putsModesBack = false;
      win::InstallApi(&weakened);
    } else if (Is(argv[i], "key-wait-deaf-to-breaks")) {
      weakened.deafToBreaks = true;
      win::InstallApi(&weakened);
    } else if (Is(argv[i], "listening-late")) {
      // Undone as the image loaded (listening_late_win32.cpp).
    } else if (Is(argv[i], "ending-well-after-the-backup")) {
      forced::PlantEndingWellAfterTheBackup();
    } else {
      return 64;
    }
  }
  char restoreSwitch[] = "--restore";
  char* run[] = {argv[0], restore ? restoreSwitch : nullptr, nullptr};
  return patch::RunProgram(restore ? 2 : 1, run);
}
