/*
 * A non-blocking pipe whose byte makes the key wait's poll return; Drain empties it so that the
 * next poll waits again.
 */
#include "terminal/wake_pipe_posix.h"

#include <fcntl.h>
#include <unistd.h>

namespace terminal {

bool WakePipe::Open() {
  if (::pipe(ends_) != 0) return false;
  for (const int end : ends_) {
    ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(end, F_SETFL, O_NONBLOCK);
  }
  return true;
}

void WakePipe::Wake() const {
  if (ends_[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(ends_[1], &byte, 1);
}

void WakePipe::Drain() const {
  char drain[64];
  // Reads until the non-blocking read finds the pipe empty, so many wakes cost one drain.
  while (ends_[0] >= 0 && ::read(ends_[0], drain, sizeof drain) > 0) {
  }
}

}  // namespace terminal
