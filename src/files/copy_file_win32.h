// The kernel32 calls that make the backup and the patch durable on Windows:
// every file open (the target's asks for write-through), the copy's flush
// before it gets its name, and the move that gives it that name without
// replacing anything and writes the move through. The system's own unless a
// test has put others here, to record what the program asked for or to
// take a step out and see the tests notice.
#pragma once

#include "win/win_api.h"

namespace files {

struct WriteThroughCalls {
  decltype(&::CreateFileA) openFile;
  decltype(&::FlushFileBuffers) flushCopy;
  decltype(&::MoveFileExA) putInPlace;
};

extern WriteThroughCalls writeThroughCalls;

// The call the copy reads the target with. It counts what it gives against
// the size the target had when it was opened: a file that ends before it (a
// damaged drive's) or goes on past it (one being written) is not copied
// whole, and gives no backup. Tests put in a drive whose file ends early.
struct ReadCalls {
  decltype(&::ReadFile) readFile;
};

extern ReadCalls readCalls;

// The steps that leave nothing behind when a run is killed: the copy marked
// for deletion while it is made, which the system honours when the process
// ends, and the clearing of what a run killed in the instant after the mark
// was taken off left. The fault tier takes them out, to show that it would
// catch a copy made without them.
struct DeleteOnCloseCalls {
  // Marks the open file to be deleted when its last handle closes, or
  // takes the mark off.
  BOOL (*markForDeletion)(HANDLE file, BOOL mark);
  // Removes each temporary copy of `newName` that no live run has open.
  void (*clear)(const char* newName);
};

extern DeleteOnCloseCalls deleteOnCloseCalls;

}  // namespace files
