/*
 * Removal on Linux and macOS is one unlink, with its result ignored.
 */
#include "files/unfinished_copy.h"

#include <unistd.h>

namespace files::unfinished_copy {

void RemoveNoted(const char* path) {
  ::unlink(path);
}

}  // namespace files::unfinished_copy
