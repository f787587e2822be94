// What a Linux or macOS file system says when it cannot do what was asked
// at all, as opposed to one that refused it this time: the copy then tries
// another way, and the folder's sync does without.
#pragma once

#include <cerrno>

namespace files {

inline bool NotSupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

}  // namespace files
