// What a killed run may leave beside the backup where its copy needs a name
// before it is whole: a temporary copy named for that backup. Every run
// clears such copies before it makes its own, but only regular files that
// no live run holds; a run holds its own for as long as it lives. Runs clear
// and make their copies under the folder's lock, so that a copy is never
// seen before its run holds it.
#pragma once

#include <string>
#include <string_view>

namespace files::leftovers {

// The name of a temporary copy of `base`: a dot, `base`, a dot and six
// letters or digits (mkostemp's).
bool IsTemporaryName(std::string_view name, std::string_view base);

// A template for mkostemp of a temporary copy of `newName`, beside it.
std::string TemporaryTemplateFor(const std::string& newName);

// The folder `path` names a file in, and the file's own name.
std::string FolderOf(const std::string& path);
std::string BaseOf(const std::string& path);

// Removes each temporary copy of `newName` that no live run holds, under
// the folder's lock; without it, nothing (a later run will): a copy another
// run has just made may not be held yet.
void Clear(const char* newName);

// Holds the file open on `fd` for as long as the returned descriptor is
// open, whatever becomes of `fd`; -1 where it cannot.
int Hold(int fd);

// The folder's lock, for as long as this lives; had already where this run
// has the folder's turn. A lock not had within a moment (a run stuck with it
// on a hung drive) is gone without: the run then makes its copy all the
// same, and clears nothing.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace files::leftovers
