// On Linux: a write lease where one can be taken, which the kernel grants
// only while no other process has the file open or mapped, and which makes
// any later open wait for our close; else a look through /proc.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "files/held_file.h"

namespace files {
namespace {

bool IsProcessNumber(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The file behind one of the process's descriptors. The kernel's cached
// answer is enough, and asking a network file system could hang.
bool IsTheFile(const std::string& link, const struct stat& file) {
  struct statx info {};
  if (::statx(AT_FDCWD, link.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &info) != 0) return false;
  return makedev(info.stx_dev_major, info.stx_dev_minor) == file.st_dev &&
         info.stx_ino == file.st_ino;
}

bool HasOpen(const std::string& process, const struct stat& file) {
  const std::string folder = process + "/fd";
  // Unreadable: another user's process, or one that has just ended.
  const std::unique_ptr<DIR, DirCloser> fds(::opendir(folder.c_str()));
  if (!fds) return false;
  while (const dirent* entry = ::readdir(fds.get())) {
    if (IsProcessNumber(entry->d_name) && IsTheFile(folder + "/" + entry->d_name, file)) {
      return true;
    }
  }
  return false;
}

// Each line of maps: address, permissions, offset, device (hex major:minor),
// inode, path. A mapping outlives the descriptor it was made from.
bool HasMapped(const std::string& process, const struct stat& file) {
  const std::unique_ptr<std::FILE, FileCloser> maps(std::fopen((process + "/maps").c_str(), "re"));
  if (!maps) return false;
  char* line = nullptr;
  std::size_t capacity = 0;
  bool found = false;
  while (!found && ::getline(&line, &capacity, maps.get()) > 0) {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3) {
      found = inode == file.st_ino && makedev(major, minor) == file.st_dev;
    }
  }
  std::free(line);
  return found;
}

}  // namespace

bool SeenHeldElsewhere(const struct stat& file) {
  const std::unique_ptr<DIR, DirCloser> processes(::opendir("/proc"));
  if (!processes) return false;
  const std::string self = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(processes.get())) {
    if (!IsProcessNumber(entry->d_name) || self == entry->d_name) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    if (HasOpen(process, file) || HasMapped(process, file)) return true;
  }
  return false;
}

namespace {

bool HeldNow(int fd) {
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return false;
  if (errno == EAGAIN || errno == EBUSY) return true;
  // Not the file's owner, or a file system without leases.
  struct stat file {};
  return ::fstat(fd, &file) == 0 && SeenHeldElsewhere(file);
}

}  // namespace

bool HeldElsewhere(int fd) {
  // The kernel tells a lease holder with SIGIO that another process wants
  // the file, and SIGIO ends a process by default. The notice needs no
  // answer: the other process waits for our close.
  std::signal(SIGIO, SIG_IGN);
  // A process that reads the file for a moment (another run's backup copy,
  // a virus scanner) is no running program: give it time to let go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (HeldNow(fd)) {
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace files
