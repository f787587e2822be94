// The kernel32 calls that make the backup and the patch durable on Windows:
// every file open (the target's asks for write-through), the copy's flush
// before it gets its name, and the move that gives it that name without
// replacing anything and writes the move through. The system's own unless a
// test has put others here, to record what the program asked for or to
// take a step out and see the tests notice.
#pragma once

#include "win/win_api.h"

namespace platform {

struct DurabilityCalls {
  decltype(&::CreateFileA) openFile;
  decltype(&::FlushFileBuffers) flushCopy;
  decltype(&::MoveFileExA) putInPlace;
};

extern DurabilityCalls durabilityCalls;

}  // namespace platform
