#include "terminal/console_input_posix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

#include "terminal/console_output_posix.h"
#include "terminal/console_posix.h"
#include "terminal/follow_signals_posix.h"
#include "win/last_error_posix.h"

namespace terminal {
namespace {

using win::posix::ErrorFromErrno;
using win::posix::FailWith;

// How long the rest of a key may take to come, as over a slow link, before
// what has come counts by itself (an ESC [ as Alt+[): as long as terminal
// multiplexers used to wait. Any key ends the program, so waiting costs
// nothing.
constexpr int EscapeWaitMs = 500;

// A terminal sends Alt with a key (ESC and the key) in one write; a person
// who presses Esc and then another key takes tens of milliseconds at the
// least, and that key must stay for the shell. So a lone ESC is Alt's only
// when more came with it or within this long; the rest of a sequence that
// has begun (ESC [, ESC O) gets the longer wait.
constexpr auto AltWindow = std::chrono::milliseconds(30);

// How long to wait for more of a key begun: -1 where none is begun, 0 where
// the wait is over.
int MillisecondsForTheRest(const Terminal& t) {
  if (t.input == "\x1b" && !t.escapeFollowed) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        t.escapeReadAt + AltWindow - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  if (!t.input.empty() || t.keys.AwaitsRest()) return EscapeWaitMs;
  return -1;
}

// Whole keys from what has been read, into events; the terminal's answers
// to the cursor query are dropped. True when an event is waiting.
bool DecodeWhatWasRead(Terminal& t, bool timedOut) {
  for (;;) {
    if (!t.events.empty()) return true;
    const console::DecodedKey key = t.keys.Next(t.input, timedOut, t.charset);
    timedOut = false;
    if (key.consumed == 0) return false;
    const std::string_view whole = std::string_view(t.input).substr(0, key.consumed);
    if (!t.query.TakeAnswer(whole, console::CursorQuery::Clock::now()) && key.hasRecord) {
      t.events.push_back(key.record);
    }
    t.input.erase(0, key.consumed);
  }
}

}  // namespace

bool InputWaiting(const Terminal& t) {
  pollfd ready{t.fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

BOOL ReadInput(HANDLE handle, INPUT_RECORD* records, DWORD count, DWORD* read, int haltFd) {
  if (read != nullptr) *read = 0;
  if (count == 0) return FailWith(ERROR_INVALID_PARAMETER);
  bool timedOut = false;
  // A stop followed before this wait was followed by painting since.
  Tty().continued = false;
  for (;;) {
    Terminal& t = FollowSignals();
    if (handle != InputHandle || !t.inputOpen) return FailWith(ERROR_INVALID_HANDLE);
    if (t.continued) {
      t.continued = false;
      ShowLastRowAgain(t);
    }
    if (DecodeWhatWasRead(t, timedOut)) {
      records[0] = t.events.front();
      t.events.pop_front();
      if (read != nullptr) *read = 1;
      return TRUE;
    }
    timedOut = false;
    const int wait = MillisecondsForTheRest(t);
    if (wait == 0) {
      timedOut = true;  // and what came after stays unread
      continue;
    }
    Flush(t);  // everything painted is visible before we wait
    pollfd ready[3] = {{t.fd, POLLIN, 0}, {t.wake[0], POLLIN, 0}, {haltFd, POLLIN, 0}};
    const int waited = ::poll(ready, 3, wait);
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) return FailWith(ErrorFromErrno(errno));
    if (waited == 0) {
      timedOut = true;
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
      if (byte == '\x1b' && t.input.empty()) {
        t.escapeReadAt = std::chrono::steady_clock::now();
        t.escapeFollowed = InputWaiting(t);
      }
      t.input += byte;
    }
  }
}

}  // namespace terminal
