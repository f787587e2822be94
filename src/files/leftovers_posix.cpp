/*
 * Recognises the names mkostemp gives a backup's temporary copy, builds the template that yields
 * them, and removes such copies that no live run holds. Clear takes the folder's lock, or relies
 * on the turn already held, then tries to lock each matching regular file without waiting. Success
 * means no run's Hold keeps it, so it is unlinked. Hold gives a run that same lock on its own
 * copy.
 */
#include "files/leftovers_posix.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_information_posix.h"
#include "files/folder_turn_posix.h"

namespace files::leftovers {
namespace {

// Matches the six X's of the mkostemp template.
constexpr std::size_t RandomLetters = 6;
constexpr std::chrono::seconds FolderLockWait{2};

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsTemporaryName(std::string_view name, std::string_view base) {
  // Checking the length first keeps the index checks in bounds: base korvane.exe.old (15) needs
  // exactly 23 characters, as in .korvane.exe.old.a1B2c3.
  if (name.size() != base.size() + 2 + RandomLetters) return false;
  if (name[0] != '.' || name.substr(1, base.size()) != base || name[base.size() + 1] != '.') {
    return false;
  }
  for (const char c : name.substr(base.size() + 2)) {
    if (!IsLetterOrDigit(c)) return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A file at the root, such as /x, is in /.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryTemplateFor(const std::string& newName) {
  const auto slash = newName.rfind('/');
  // The folder keeps its slash, so game/korvane.exe.old gives game/.korvane.exe.old.XXXXXX; a bare
  // name gets no ./ prefix.
  const std::string folder = slash == std::string::npos ? "" : newName.substr(0, slash + 1);
  return folder + "." + BaseOf(newName) + "." + std::string(RandomLetters, 'X');
}

void Clear(const char* newName) {
  const std::string folder = FolderOf(newName);
  const std::string base = BaseOf(newName);
  const FolderLock lock(folder);
  if (!lock.Held()) return;
  DIR* const dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int at = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const char* const name = entry->d_name;
    if (!IsTemporaryName(name, base)) continue;
    struct stat named {};
    // Without following links, a symlink or folder of that name is skipped rather than judged by
    // what it points to.
    if (::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
    const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat still {};
    // Held: a live run's. Then the name must still be the file looked at,
    // not one put there meanwhile.
    if (::fstat(fd, &opened) == 0 && SameFile(opened, named) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(at, name, &still, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(still, opened)) {
      ::unlinkat(at, name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

int Hold(int fd) {
  // The lock belongs to the file's open description, which the duplicate
  // shares and keeps once `fd` is closed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return -1;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

FolderLock::FolderLock(const std::string& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) return;
  // A lock of another open of the folder would keep out this very run.
  held_ = FolderTurn::Covers(fd_) || LockWithin(fd_, FolderLockWait);
}

FolderLock::~FolderLock() {
  // Closing releases only a lock taken here; where the turn covered the folder, the turn's own
  // open keeps that lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace files::leftovers
