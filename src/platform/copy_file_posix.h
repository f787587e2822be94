// The calls the Linux and macOS copy uses to give a finished copy its name
// without replacing anything there, strongest first. Each returns 0, or -1
// with errno set. Tests put in the failures of file systems this machine may
// not have.
#pragma once

namespace platform {

struct NoReplaceCalls {
  int (*link)(const char* from, const char* to);
  // A rename that fails if the new name exists.
  int (*renameNoReplace)(const char* from, const char* to);
};

// The system's own calls unless a test has put others here.
extern NoReplaceCalls noReplaceCalls;

}  // namespace platform
