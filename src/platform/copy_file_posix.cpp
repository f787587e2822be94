// The whole-or-nothing copy on Linux and macOS: the temporary copy is
// flushed and then linked into place, which fails if the name is taken by
// anything, even a dangling link, and follows nothing. File systems without
// hard links get a rename that refuses to replace, and those without that
// either (FAT and exFAT through FUSE) an empty claim on the name first.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/copy_file.h"
#include "platform/copy_file_posix.h"
#include "rtl/halt_waits.h"
#include "win/last_error_posix.h"

namespace platform {
namespace {

int RenameNoReplace(const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(__APPLE__)
  return ::renamex_np(from, to, RENAME_EXCL);
#else
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

NoReplaceCalls noReplaceCalls{::link, RenameNoReplace};

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int get() const { return fd_; }
  // Returns 0 or the errno of the close, which can carry a late write error.
  int Close() {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) error = errno;
    fd_ = -1;
    return error;
  }

 private:
  int fd_;
};

// The copy under way, and an empty claim on its new name, so that a halt
// from another thread can remove them.
std::timed_mutex unfinishedLock;
std::string unfinished;
std::string claimed;
// Set by a halt, before it waits for the lock: the process is ending, and no
// copy may start, nor be put in place, after it.
std::atomic<bool> ending{false};

// Makes the temporary file and notes it for a halt to remove, as one step: a
// halt in between would leave it behind.
int MakeNoted(std::string& path) {
  std::lock_guard guard(unfinishedLock);
  if (ending) {
    path.clear();
    errno = EINTR;
    return -1;
  }
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) path.clear();
  unfinished = path;
  return fd;
}

// The temporary file beside the new name; removed unless it was moved.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& newName)
      : path_(TemplateFor(newName)), file_(MakeNoted(path_)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    file_.Close();
    std::lock_guard guard(unfinishedLock);
    if (!path_.empty()) ::unlink(path_.c_str());
    unfinished.clear();
  }
  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }
  int Close() { return file_.Close(); }
  // After a rename the name is no longer ours to remove.
  void Forget() {
    std::lock_guard guard(unfinishedLock);
    ForgetWithLockHeld();
  }
  void ForgetWithLockHeld() {
    path_.clear();
    unfinished.clear();
  }

 private:
  static std::string TemplateFor(const std::string& newName) {
    const auto slash = newName.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : newName.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? newName : newName.substr(slash + 1);
    return folder + "." + base + ".XXXXXX";
  }

  std::string path_;
  Descriptor file_;
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies from the current offsets to the end; returns 0 or an errno.
int CopyBytes(int from, int to) {
#ifdef __linux__
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) {
      // Some file systems report 0 instead of copying; let read() decide.
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EPERM) {
      break;
    }
    return errno;
  }
#endif
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

// The errors of a file system that cannot do what was asked at all, as
// opposed to one that refused it this time.
bool NotSupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

struct AccessAndModification {
  struct timespec times[2];
};

AccessAndModification TimesOf(const struct stat& file) {
#ifdef __APPLE__
  return {{file.st_atimespec, file.st_mtimespec}};
#else
  return {{file.st_atim, file.st_mtim}};
#endif
}

// A file system that keeps no permission bits (FAT, exFAT) refuses them, and
// a copy without them is still the user's backup.
int KeepModeAndTimes(int fd, const struct stat& source) {
  if (::fchmod(fd, source.st_mode & 0777) != 0 && !NotSupported(errno)) return errno;
  if (::futimens(fd, TimesOf(source).times) != 0 && !NotSupported(errno)) return errno;
  return 0;
}

// Claims the new name with an empty file that only one process can make,
// then renames the copy over its own claim. A crash in between leaves the
// empty claim, which the next run takes for an existing backup: never a
// file of the full size that is not a whole copy.
int ClaimThenRename(TemporaryFile& copy, const char* newName, const struct stat& source) {
  {
    std::lock_guard guard(unfinishedLock);
    if (ending) return EINTR;
    const int fd = ::open(newName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    claimed = newName;
  }
  // Under the lock, so that a halt never takes the finished copy for the
  // empty claim and removes it.
  std::lock_guard guard(unfinishedLock);
  int error = ending ? EINTR : 0;
  if (error == 0 && ::rename(copy.path().c_str(), newName) != 0) error = errno;
  if (error == 0) {
    copy.ForgetWithLockHeld();
    // fusefat gives a renamed file the time of the rename.
    ::utimensat(AT_FDCWD, newName, TimesOf(source).times, AT_SYMLINK_NOFOLLOW);
  } else if (!claimed.empty()) {  // else a halt has removed it already
    ::unlink(newName);
  }
  claimed.clear();
  return error;
}

// Gives the finished copy its name without ever replacing what is there:
// the strongest way the file system has, each tried in turn.
int PutInPlace(TemporaryFile& copy, const char* newName, const struct stat& source) {
  const char* temporary = copy.path().c_str();
  if (noReplaceCalls.link(temporary, newName) == 0) return 0;
  if (!NotSupported(errno)) return errno;
  // No hard links (FAT, exFAT, some network shares).
  if (noReplaceCalls.renameNoReplace(temporary, newName) == 0) {
    copy.Forget();
    return 0;
  }
  if (errno != EINVAL && !NotSupported(errno)) return errno;
  // Nor a rename that refuses to replace (FUSE drivers of FAT and exFAT).
  return ClaimThenRename(copy, newName, source);
}

// Makes the new name itself durable. Best effort: the copy is already in
// place and whole, and some file systems refuse to sync a folder.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int CopyToNewName(const char* existing, const char* newName, bool failIfExists) {
  Descriptor source(::open(existing, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (source.get() < 0) return errno;
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);

  // Cheap early answer; the link below is what really guarantees it.
  struct stat existingNew {};
  if (failIfExists && ::lstat(newName, &existingNew) == 0) return EEXIST;

  TemporaryFile copy(newName);
  if (copy.fd() < 0) return errno;
  if (const int error = CopyBytes(source.get(), copy.fd())) return error;
  if (const int error = KeepModeAndTimes(copy.fd(), info)) return error;
  if (::fsync(copy.fd()) != 0) return errno;
  if (const int error = copy.Close()) return error;

  if (failIfExists) {
    if (const int error = PutInPlace(copy, newName, info)) return error;
  } else {
    if (::rename(copy.path().c_str(), newName) != 0) return errno;
    copy.Forget();
  }
  SyncFolder(FolderOf(newName));
  return 0;
}

}  // namespace

void RemoveUnfinishedCopy() {
  // Never wait long: a halt must end the process even if the copy is stuck.
  ending = true;
  std::unique_lock guard(unfinishedLock, rtl::halt_waits::UnfinishedCopy);
  if (!guard.owns_lock()) return;
  if (!unfinished.empty()) ::unlink(unfinished.c_str());
  if (!claimed.empty()) ::unlink(claimed.c_str());
  unfinished.clear();
  claimed.clear();
}

BOOL CopyFileWholeOrNot(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  const int error = CopyToNewName(existing, newName, failIfExists != FALSE);
  return error == 0 ? TRUE : win::posix::FailWithErrno(error);
}

}  // namespace platform
