#include "terminal/console_input_posix.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "terminal/console_posix.h"
#include "terminal/follow_signals_posix.h"
#include "win/last_error_posix.h"

namespace terminal {
namespace {

using win::posix::ErrorFromErrno;
using win::posix::FailWith;

}  // namespace

bool InputWaiting(const Terminal& t) {
  pollfd ready{t.fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

BOOL ReadInput(HANDLE handle, INPUT_RECORD* records, DWORD count, DWORD* read, int haltFd) {
  if (read != nullptr) *read = 0;
  if (count == 0) return FailWith(ERROR_INVALID_PARAMETER);
  bool noMoreSoon = false;
  for (;;) {
    Terminal& t = FollowSignals();
    if (handle != InputHandle || !t.inputOpen) return FailWith(ERROR_INVALID_HANDLE);
    // Stopped and continued in the wait: the prompt again, below the shell's
    // lines.
    if (t.painter.Started()) t.painter.ShowLastRowAgain();
    if (const auto record = t.keys.Next(noMoreSoon, t.charset)) {
      records[0] = *record;
      if (read != nullptr) *read = 1;
      return TRUE;
    }
    noMoreSoon = false;
    const int wait = t.keys.MillisecondsForTheRest(Keys::Clock::now());
    if (wait == 0) {
      noMoreSoon = true;  // and what came after stays unread
      continue;
    }
    t.painter.Flush();  // everything painted is visible before we wait
    pollfd ready[3] = {{t.fd, POLLIN, 0}, {t.wake[0], POLLIN, 0}, {haltFd, POLLIN, 0}};
    const int waited = ::poll(ready, 3, wait);
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) return FailWith(ErrorFromErrno(errno));
    if (waited == 0) {
      noMoreSoon = true;
      continue;
    }
    // A halt was asked for: the wait ends at once. The event stays set.
    if ((ready[2].revents & POLLIN) != 0) return FailWith(ERROR_OPERATION_ABORTED);
    if ((ready[1].revents & POLLIN) != 0) {
      char drain[64];
      while (::read(t.wake[0], drain, sizeof drain) > 0) {
      }
    }
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // A byte at a time: what follows the key that ends the wait stays in
      // the terminal for the shell, as a paste's other lines.
      char byte = 0;
      const ssize_t n = ::read(t.fd, &byte, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // The terminal hung up: no key will ever come.
      if (n <= 0) return FailWith(n == 0 ? ERROR_BROKEN_PIPE : ErrorFromErrno(errno));
      t.keys.Add(byte, InputWaiting(t), Keys::Clock::now());
    }
  }
}

}  // namespace terminal
