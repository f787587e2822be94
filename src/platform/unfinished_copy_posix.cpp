/*
 * Removes a noted unfinished copy by unlinking its path; unlink's result is not looked at.
 */
#include "platform/unfinished_copy.h"

#include <unistd.h>

namespace platform::unfinished_copy {

void RemoveNoted(const char* path) {
  ::unlink(path);
}

}  // namespace platform::unfinished_copy
