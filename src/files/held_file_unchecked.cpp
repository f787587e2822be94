// Where the system gives no way to see another process's files, nothing is
// seen; the README says on which systems that is.
#include "files/held_file.h"

namespace files {

bool SeenHeldElsewhere(const struct stat& /*file*/) {
  return false;
}

bool HeldElsewhere(int /*fd*/) {
  return false;
}

}  // namespace files
