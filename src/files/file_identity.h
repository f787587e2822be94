// Files told apart by identity, never by name: the volume's serial number
// and the file's index, as GetFileInformationByHandle gives them (on Linux
// and macOS the device and the inode).
#pragma once

#include "win/win_api.h"

namespace files {

inline bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace files
