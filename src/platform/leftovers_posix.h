// What a killed run may leave beside the backup where its copy needs a name
// before it is whole: a temporary copy named for that backup. Every run
// clears such copies before it makes its own, but only regular files that
// no live run holds; a run holds its own for as long as it lives. Runs clear
// and make their copies under the folder's lock, so that a copy is never
// seen before its run holds it.
#pragma once

#include <string>
#include <string_view>

namespace platform::leftovers {

// The name of a temporary copy of `base`: a dot, `base`, a dot and six
// letters or digits (mkostemp's).
bool IsTemporaryName(std::string_view name, std::string_view base);

// A template for mkostemp of a temporary copy of `newName`, beside it.
std::string TemporaryTemplateFor(const std::string& newName);

// The folder `path` names a file in, and the file's own name.
std::string FolderOf(const std::string& path);
std::string BaseOf(const std::string& path);

// Removes each temporary copy of `newName` that no live run holds, under
// the folder's lock.
void Clear(const char* newName);

// Holds the file at `path` for as long as the returned descriptor is open;
// -1 where it cannot.
int Hold(const char* path);

// The folder's lock, for as long as this lives. A lock not had within a
// moment (a run stuck on a hung drive) is gone without: what it guards
// against then needs that run to wake in the same instant.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace platform::leftovers
