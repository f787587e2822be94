#include "terminal/follow_signals_posix.h"

#include <csignal>
#include <unistd.h>

#include "terminal/console_output_posix.h"
#include "terminal/console_posix.h"

namespace terminal {
namespace {

// The terminal kept its bottom rows, and the reader gets a buffer-size
// event.
void FollowResize(Terminal& t) {
  const COORD size = TerminalSize(t.fd);
  if (t.painter.Started()) t.painter.Resize(size);
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = size;
  t.keys.Push(record);
}

// The terminal's settings and colours go back to the shell's for the stop,
// and the program's come back once it is continued; the shell wrote
// meanwhile.
void FollowStop(Terminal& t) {
  const bool raw = t.mode.Changed();
  GiveBack(t);
  ::kill(::getpid(), SIGSTOP);  // what SIGTSTP would have done
  if (raw) t.mode.SetRaw(t.fd, t.dumb);
  if (t.painter.Started()) t.painter.Resumed();
  // The terminal may have been resized meanwhile; its signal comes later
  // than the next painting.
  FollowResize(t);
}

}  // namespace

Terminal& FollowSignals() {
  Terminal& t = Tty();
  if (t.fd < 0) return t;
  if (t.resizePending.exchange(false)) FollowResize(t);
  if (t.stopPending.exchange(false)) FollowStop(t);
  return t;
}

void NoteResize() {
  Terminal& t = Tty();
  t.resizePending = true;
  Wake(t);
}

void NoteStop() {
  Terminal& t = Tty();
  // Without a terminal there is nothing to give back: stop at once.
  if (t.fd.load(std::memory_order_acquire) < 0) {
    ::kill(::getpid(), SIGSTOP);
    return;
  }
  t.stopPending = true;
  Wake(t);
}

}  // namespace terminal
