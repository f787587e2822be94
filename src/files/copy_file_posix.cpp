// The whole-or-nothing copy on Linux and macOS. Where the file system has
// files with no name (Linux's O_TMPFILE: ext4, xfs, btrfs, tmpfs), the copy
// is one, flushed and then linked to the backup's name, which fails if the
// name is taken by anything, even a dangling link, and follows nothing: a
// crash before leaves nothing anyone sees. Elsewhere it is a named temporary
// copy, flushed and then linked into place; file systems without hard links
// get a rename that refuses to replace, and those without that either (FAT
// and exFAT through FUSE) an empty claim on the name first. What a killed
// run left under a temporary name the next run clears.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files/copy_file.h"
#include "files/copy_file_posix.h"
#include "files/file_information_posix.h"
#include "files/not_supported_posix.h"
#include "files/folder_sync_posix.h"
#include "files/leftovers_posix.h"
#include "files/unfinished_copy.h"
#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "win/last_error_posix.h"

namespace files {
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

int OpenUnnamed(const char* folder) {
#if defined(__linux__) && defined(O_TMPFILE)
  return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

int LinkUnnamed(int fd, const char* to) {
#ifdef __linux__
  // Through /proc, which any user may do; linking the descriptor itself
  // (AT_EMPTY_PATH) is root's.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW);
#else
  (void)fd;
  (void)to;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

ssize_t CopyRange(int from, int to, std::size_t length) {
#ifdef __linux__
  return ::copy_file_range(from, nullptr, to, nullptr, length, 0);
#else
  (void)from;
  (void)to;
  (void)length;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

ReadCalls readCalls{CopyRange, ::read};
NoReplaceCalls noReplaceCalls{::link, RenameNoReplace, ::rename};
NamelessCopyCalls namelessCopyCalls{OpenUnnamed, LinkUnnamed, leftovers::Clear, leftovers::Hold};

namespace {

// What the last copy read from, once it has succeeded; only the main thread
// copies.
std::optional<struct stat> copied;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
  }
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

using leftovers::FolderOf;

// Makes the temporary file, holds it and notes it for a halt's last resort,
// as one step: a last resort in between would leave it behind. Under the
// folder's lock, so that no run clearing leftovers sees it before it is held.
int MakeNoted(std::string& path, Descriptor& hold) {
  const leftovers::FolderLock lock(FolderOf(path));
  unfinished_copy::Step step;
  if (!step.Allowed()) {
    path.clear();
    errno = EINTR;
    return -1;
  }
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    path.clear();
  } else {
    hold = Descriptor(namelessCopyCalls.hold(fd));
  }
  step.NoteTemporary(path);
  return fd;
}

// The temporary file beside the new name, held while this lives; removed
// unless it was moved.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& newName)
      : path_(leftovers::TemporaryTemplateFor(newName)),
        hold_(-1),
        file_(MakeNoted(path_, hold_)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    file_.Close();
    unfinished_copy::Step step;
    if (!path_.empty()) ::unlink(path_.c_str());
    step.NoteTemporary("");
  }
  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }
  int Close() { return file_.Close(); }
  // After a rename the name is no longer ours to remove.
  void ForgetWithin(unfinished_copy::Step& step) {
    path_.clear();
    step.NoteTemporary("");
  }

 private:
  std::string path_;
  // Released last, once the file is removed or has its final name.
  Descriptor hold_;
  Descriptor file_;
};

// Copies exactly `size` bytes from the current offsets: what the target's
// size said as it was opened, which a backup must hold whole. Returns 0 or
// an errno: ENODATA where the source ends first, ESTALE where it goes on
// past it, EINTR when a halt is asked for between two chunks.
int CopyBytes(int from, int to, off_t size) {
  off_t left = size;
  for (;;) {
    if (rtl::HaltRequested()) return EINTR;
    if (left == 0) break;
    const ssize_t n =
        readCalls.copyRange(from, to, static_cast<std::size_t>(std::min<off_t>(left, 1 << 20)));
    if (n > 0) {
      left -= n;
      continue;
    }
    // Some file systems report 0 instead of copying; let read() decide.
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EPERM) {
      break;
    }
    return errno;
  }
  char buffer[64 * 1024];
  for (;;) {
    if (rtl::HaltRequested()) return EINTR;
    // Past the size one byte is asked for: any at all and the file is not
    // what it was.
    const std::size_t want =
        left > 0 ? static_cast<std::size_t>(std::min<off_t>(left, sizeof buffer)) : 1;
    const ssize_t got = readCalls.read(from, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return left == 0 ? 0 : ENODATA;
    if (left == 0) return ESTALE;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
    left -= got;
  }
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
    unfinished_copy::Step step;
    if (!step.Allowed()) return EINTR;
    const int fd = ::open(newName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    step.NoteClaim(newName);
  }
  // One step, so that a last resort never takes the finished copy for the
  // empty claim and removes it.
  unfinished_copy::Step step;
  int error = step.Allowed() ? 0 : EINTR;
  if (error == 0 && noReplaceCalls.renameOverClaim(copy.path().c_str(), newName) != 0) {
    error = errno;
  }
  if (error == 0) {
    copy.ForgetWithin(step);
    // fusefat gives a renamed file the time of the rename.
    ::utimensat(AT_FDCWD, newName, TimesOf(source).times, AT_SYMLINK_NOFOLLOW);
  } else {
    ::unlink(newName);
  }
  step.NoteClaim("");
  return error;
}

// Gives the finished copy its name without ever replacing what is there:
// the strongest way the file system has, each tried in turn.
int PutInPlace(TemporaryFile& copy, const char* newName, const struct stat& source) {
  const char* temporary = copy.path().c_str();
  int error = 0;
  {
    unfinished_copy::Step step;
    if (!step.Allowed()) return EINTR;
    if (noReplaceCalls.link(temporary, newName) == 0) return 0;
    if (!NotSupported(errno)) return errno;
    // No hard links (FAT, exFAT, some network shares).
    if (noReplaceCalls.renameNoReplace(temporary, newName) == 0) {
      copy.ForgetWithin(step);
      return 0;
    }
    error = errno;
  }
  if (error != EINVAL && !NotSupported(error)) return error;
  // Nor a rename that refuses to replace (FUSE drivers of FAT and exFAT).
  return ClaimThenRename(copy, newName, source);
}

// A backup whose name may be lost is no backup: it is taken back, so that
// the run ends as a failed backup does and the target is not written.
int SyncFolderOrTakeBack(const char* newName) {
  if (const int error = SyncFolder(FolderOf(newName))) {
    ::unlink(newName);
    return error;
  }
  return 0;
}

// The errors of a folder whose file system has no files without a name.
bool NoUnnamedFiles(int error) {
  return error == EISDIR || error == EINVAL || NotSupported(error);
}

// What CopyUnnamed answers where the copy must be made with a name.
constexpr int NeedsAName = -1;

// The copy as a file with no name, given the backup's only once it is whole
// and flushed; 0, an errno, or NeedsAName. Read whole, the target is let go
// before the slow flush, since another run that patches it waits for every
// process that has it open.
int CopyUnnamed(Descriptor& source, const struct stat& info, const char* newName) {
  Descriptor copy(namelessCopyCalls.openUnnamed(FolderOf(newName).c_str()));
  if (copy.get() < 0) return NoUnnamedFiles(errno) ? NeedsAName : errno;
  if (const int error = CopyBytes(source.get(), copy.get(), info.st_size)) return error;
  source.Close();
  if (const int error = KeepModeAndTimes(copy.get(), info)) return error;
  if (syncCalls.flushCopy(copy.get()) != 0) return errno;
  {
    unfinished_copy::Step step;
    if (!step.Allowed()) return EINTR;
    if (namelessCopyCalls.linkUnnamed(copy.get(), newName) != 0) {
      const int error = errno;
      // No hard links, or no /proc to name the file through.
      if (!NotSupported(error) && error != ENOENT) return error;
      return NeedsAName;
    }
  }
  if (const int error = copy.Close()) {
    ::unlink(newName);
    return error;
  }
  return SyncFolderOrTakeBack(newName);
}

// The copy under a temporary name, put in place once it is whole and flushed.
int CopyNamed(Descriptor& source, const struct stat& info, const char* newName, bool failIfExists) {
  TemporaryFile copy(newName);
  if (copy.fd() < 0) return errno;
  if (const int error = CopyBytes(source.get(), copy.fd(), info.st_size)) return error;
  // Read whole: the target is let go before the slow flush, since another
  // run that patches it waits for every process that has it open.
  source.Close();
  if (const int error = KeepModeAndTimes(copy.fd(), info)) return error;
  if (syncCalls.flushCopy(copy.fd()) != 0) return errno;
  if (const int error = copy.Close()) return error;

  if (failIfExists) {
    if (const int error = PutInPlace(copy, newName, info)) return error;
  } else {
    unfinished_copy::Step step;
    if (!step.Allowed()) return EINTR;
    if (::rename(copy.path().c_str(), newName) != 0) return errno;
    copy.ForgetWithin(step);
  }
  return SyncFolderOrTakeBack(newName);
}

// The target opened for the copy: a regular file, whose stat `info` gets.
int OpenSource(const char* existing, Descriptor& source, struct stat& info) {
  source = Descriptor(::open(existing, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (source.get() < 0) return errno;
  if (::fstat(source.get(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);
  return 0;
}

int CopyToNewName(const char* existing, const char* newName, bool failIfExists, struct stat& info) {
  // What a killed run left goes first, whatever this run comes to.
  namelessCopyCalls.clear(newName);
  Descriptor source(-1);
  if (const int error = OpenSource(existing, source, info)) return error;

  // Cheap early answer; the link below is what really guarantees it.
  struct stat existingNew {};
  if (failIfExists && ::lstat(newName, &existingNew) == 0) return EEXIST;

  if (failIfExists) {
    const int error = CopyUnnamed(source, info, newName);
    if (error != NeedsAName) return error;
  }
  if (source.get() < 0) {
    // Let go of for the unnamed copy's flush: read again only while it is
    // the same file, or the backup would not be a copy of what is patched.
    struct stat again {};
    if (const int error = OpenSource(existing, source, again)) return error;
    if (!SameFile(info, again)) return ESTALE;
  }
  return CopyNamed(source, info, newName, failIfExists);
}

}  // namespace

BOOL CopyFileWholeOrNot(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  copied.reset();
  struct stat read {};
  const int error = CopyToNewName(existing, newName, failIfExists != FALSE, read);
  if (error == 0) copied = read;
  // The end of the copy is a step of the main thread: a copy cut short by a
  // halt ends here, once its files are gone.
  rtl::HaltIfRequested();
  return error == 0 ? TRUE : win::posix::FailWithErrno(error);
}

BOOL CopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info) {
  if (!copied) return win::posix::FailWith(ERROR_FILE_NOT_FOUND);
  *info = InformationOf(*copied);
  return TRUE;
}

}  // namespace files
