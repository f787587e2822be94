// A file's identity on Linux and macOS, and what GetFileInformationByHandle
// tells of a file, made from its stat: the identity (the device, folded
// into the volume's 32-bit serial number, and the inode as the file's
// index), the size and the links.
#pragma once

#include <sys/stat.h>

#include "win/win_api.h"

namespace files {

BY_HANDLE_FILE_INFORMATION InformationOf(const struct stat& file);

// Whether two stats are of one file: the same device and inode.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace files
