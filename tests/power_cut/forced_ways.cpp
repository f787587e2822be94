// korvfix as the power-cut tier runs it: the backup put in place the way a
// file system without hard links (rename) or without either (claim) gets
// it, as the unit tests force them; and, to show the tier would catch it, a
// copy made without the copy's flush or the folder's sync.
//
//   korvfix_forced WAY [without-copy-flush] [without-folder-sync]
//   WAY: link | rename | claim
#include <cerrno>
#include <cstring>

#include "patch/program.h"
#include "platform/copy_file_posix.h"

namespace {

int NotSupported(const char*, const char*) {
  errno = EPERM;
  return -1;
}

int InvalidHere(const char*, const char*) {
  errno = EINVAL;
  return -1;
}

int Skipped(int) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const char* way = argv[1];
  if (std::strcmp(way, "rename") == 0 || std::strcmp(way, "claim") == 0) {
    platform::noReplaceCalls.link = NotSupported;
  }
  if (std::strcmp(way, "claim") == 0) platform::noReplaceCalls.renameNoReplace = InvalidHere;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "without-copy-flush") == 0) {
      platform::durabilityCalls.flushCopy = Skipped;
    } else if (std::strcmp(argv[i], "without-folder-sync") == 0) {
      platform::durabilityCalls.syncFolder = Skipped;
    } else {
      return 64;
    }
  }
  char* run[] = {argv[0], nullptr};
  return patch::RunProgram(1, run);
}
