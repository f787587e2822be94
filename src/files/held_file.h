// Whether another process holds a file this one is about to write. Windows
// refuses to open a running program's file for writing; Linux and macOS let
// anyone write a file that another process has open or mapped, so the
// program asks before it writes. One implementation per system.
#pragma once

#include <sys/stat.h>

namespace files {

// True if a process other than this one has the file of `fd` (open for
// writing) open or mapped, as far as this process may see, and still has it
// half a second later. Where the system allows, a false answer stays true for
// as long as `fd` stays open: another process that opens the file meanwhile
// waits until `fd` is closed.
bool HeldElsewhere(int fd);

// What HeldElsewhere falls back on where it cannot hold the file: a look
// through the processes this one may inspect, for `file` open or mapped.
bool SeenHeldElsewhere(const struct stat& file);

}  // namespace files
