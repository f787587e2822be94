/*
 * Takes and releases a folder's exclusive flock, kept on one static descriptor. Begin drops any
 * turn held before it opens and locks the new folder. Covers lets other code use that lock rather
 * than lock the folder again.
 */
#include "files/folder_turn_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "files/file_information_posix.h"
#include "rtl/halt_request.h"

namespace files {

int FolderTurn::held_ = -1;

bool LockWithin(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // A non-blocking try every 5 ms lets a halt or the deadline be seen between tries; EINTR is
  // retried.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || rtl::HaltRequested() ||
        std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool FolderTurn::Begin(const std::string& folder, std::chrono::milliseconds wait) {
  End();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!LockWithin(fd, wait)) {
    const int error = errno;
    ::close(fd);
    // The failed lock's errno is kept past close for the caller.
    errno = error;
    return false;
  }
  held_ = fd;
  return true;
}

void FolderTurn::End() {
  if (held_ >= 0) ::close(held_);
  held_ = -1;
}

bool FolderTurn::Covers(int folderFd) {
  struct stat turn {};
  struct stat folder {};
  return held_ >= 0 && ::fstat(held_, &turn) == 0 && ::fstat(folderFd, &folder) == 0 &&
         SameFile(turn, folder);
}

}  // namespace files
