// A stand-in for a call the file system at hand refuses, as a seam of the
// platform takes it: `Refused<EPERM>` where there are no hard links, say.
#pragma once

#include <cerrno>

namespace testing_support {

template <int Error, class... Arguments>
int Refused(Arguments...) {
  errno = Error;
  return -1;
}

}  // namespace testing_support
