// The turn of a folder on Linux and macOS: a flock on the folder itself,
// which the system lets go when the process ends, however it ends. The
// folder lock of the clearing (leftovers_posix.h) is the same lock: a run
// that has the turn has it already.
#pragma once

#include <chrono>
#include <string>

namespace files {

class FolderTurn {
 public:
  // Waits up to `wait` for the turn of `folder`, and keeps it until End.
  // False where it was not had, or a halt was asked for meanwhile.
  static bool Begin(const std::string& folder, std::chrono::milliseconds wait);
  static void End();
  // Whether this process has the turn of the folder open on `folderFd`.
  static bool Covers(int folderFd);

 private:
  // The folder, open and locked; only the main thread takes turns.
  static int held_;
};

// Takes an exclusive flock on `fd` within `wait`; false once it has run
// out, the lock cannot be had, or a halt is asked for.
bool LockWithin(int fd, std::chrono::milliseconds wait);

}  // namespace files
