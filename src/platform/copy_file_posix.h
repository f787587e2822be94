// The calls the Linux and macOS copy uses to give a finished copy its name
// without replacing anything there, strongest first, and to make it durable.
// Each returns 0, or -1 with errno set. Tests put in the failures of file
// systems this machine may not have.
#pragma once

namespace platform {

struct NoReplaceCalls {
  int (*link)(const char* from, const char* to);
  // A rename that fails if the new name exists.
  int (*renameNoReplace)(const char* from, const char* to);
  // The plain rename of the last way, over the name's own empty claim.
  int (*renameOverClaim)(const char* from, const char* to);
};

// The system's own calls unless a test has put others here.
extern NoReplaceCalls noReplaceCalls;

// The calls that make the backup durable: the copy's bytes flushed before it
// gets its name, and the folder synced once it has it. Each returns 0, or -1
// with errno set. The power-cut tests take them out, to show that they
// would catch a copy made without them.
struct DurabilityCalls {
  int (*flushCopy)(int fd);
  int (*syncFolder)(int fd);
};

extern DurabilityCalls durabilityCalls;

}  // namespace platform
