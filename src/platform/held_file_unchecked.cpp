// Where the system gives no way to see another process's files, nothing is
// seen; the README says on which systems that is.
#include "platform/held_file.h"

namespace platform {

bool SeenHeldElsewhere(const struct stat& /*file*/) {
  return false;
}

bool HeldElsewhere(int /*fd*/) {
  return false;
}

}  // namespace platform
