// The calls the Linux and macOS copy uses to give a finished copy its name
// without replacing anything there, strongest first, and to make it durable.
// Each returns 0, or -1 with errno set. Tests put in the failures of file
// systems this machine may not have.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace files {

// The calls the copy reads the target with. It counts what they give
// against the size the target had when it was opened: a file that ends
// before it (a damaged drive's) or goes on past it (one being written) is
// not copied whole, and gives no backup. Tests put in a drive whose file
// ends early.
struct ReadCalls {
  // The kernel's copy between the two files from their offsets, where it
  // has one: Linux's copy_file_range.
  ssize_t (*copyRange)(int from, int to, std::size_t length);
  ssize_t (*read)(int fd, void* buffer, std::size_t length);
};

extern ReadCalls readCalls;

struct NoReplaceCalls {
  int (*link)(const char* from, const char* to);
  // A rename that fails if the new name exists.
  int (*renameNoReplace)(const char* from, const char* to);
  // The plain rename of the last way, over the name's own empty claim.
  int (*renameOverClaim)(const char* from, const char* to);
};

// The system's own calls unless a test has put others here.
extern NoReplaceCalls noReplaceCalls;

// The steps that leave nothing behind when a run is killed: the copy made
// as a file with no name, which gets one only once it is whole and flushed,
// and, where the file system has no such files, the clearing of what a
// killed run left. The power-cut and fault tiers take them out, to show
// that they would catch a copy made without them.
struct NamelessCopyCalls {
  // A new file in `folder` with no name, open for writing; -1 with errno
  // EOPNOTSUPP (or EISDIR, on old kernels) where its file system has none.
  int (*openUnnamed)(const char* folder);
  // Gives the file `fd` the name `to`, which it fails with EEXIST to replace.
  int (*linkUnnamed)(int fd, const char* to);
  // Removes each temporary copy of `newName` that no live run holds.
  void (*clear)(const char* newName);
  // Holds the temporary copy open on `fd`, the moment it is made, while the
  // descriptor it returns is open, so that no other run's clearing takes
  // it; -1 where it cannot.
  int (*hold)(int fd);
};

extern NamelessCopyCalls namelessCopyCalls;

}  // namespace files
