// What GetFileInformationByHandle tells of a file, made from its stat on
// Linux and macOS: the identity (the device, folded into the volume's 32-bit
// serial number, and the inode as the file's index), the size and the links.
#pragma once

#include <sys/stat.h>

#include "win/win_api.h"

namespace platform {

BY_HANDLE_FILE_INFORMATION InformationOf(const struct stat& file);

}  // namespace platform
