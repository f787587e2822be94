// Making a name durable on Linux and macOS: the folder that holds it synced,
// as the backup's new name and the original put back both need.
#pragma once

#include <string>

namespace files {

// The calls that make the backup durable: the copy's bytes flushed before it
// gets its name, and the folder synced once it has it (as the restore's move
// has it too). Each returns 0, or -1 with errno set. The power-cut tests take
// them out, to show that they would catch a copy made without them.
struct SyncCalls {
  int (*flushCopy)(int fd);
  int (*syncFolder)(int fd);
};

extern SyncCalls syncCalls;

// Syncs `folder`; returns 0 or an errno. A file system that cannot sync a
// folder at all (EINVAL, not supported), or a folder that may not be opened
// to be synced, is no failure: nothing better can be done there. An I/O
// error is: the name may not be on the disk.
int SyncFolder(const std::string& folder);

}  // namespace files
