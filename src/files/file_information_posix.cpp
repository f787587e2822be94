/*
 * Fills the Windows file information fields from a stat, splitting the 64-bit inode and size into
 * high and low halves.
 */
#include "files/file_information_posix.h"

#include <cstdint>

namespace files {

BY_HANDLE_FILE_INFORMATION InformationOf(const struct stat& file) {
  const auto device = static_cast<std::uint64_t>(file.st_dev);
  const auto inode = static_cast<std::uint64_t>(file.st_ino);
  const auto size = static_cast<std::uint64_t>(file.st_size);
  BY_HANDLE_FILE_INFORMATION info{};
  // Both halves of the device are folded in, so 0x0000000100000002 gives serial 3.
  info.dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  info.nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  info.nFileIndexLow = static_cast<DWORD>(inode);
  info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info.nFileSizeLow = static_cast<DWORD>(size);
  info.nNumberOfLinks = static_cast<DWORD>(file.st_nlink);
  return info;
}

}  // namespace files
