#include "terminal/follow_signals_posix.h"

#include <csignal>
#include <unistd.h>

#include "terminal/console_output_posix.h"
#include "terminal/console_posix.h"
#include "terminal/terminal_settings_posix.h"

namespace terminal {
namespace {

// The terminal moved its rows about (reflowing, bringing back those that had
// scrolled away): its cursor is no longer where ours is, and the reader gets
// a buffer-size event.
void FollowResize(Terminal& t) {
  const COORD size = TerminalSize(t.fd);
  t.screen->Resize(size.X, size.Y, DefaultAttributes);
  KeepCursorOnScreen(t);
  t.renderer->Forget();
  t.cursorUnknown = true;
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = size;
  t.events.push_back(record);
}

// The terminal's settings and colours go back to the shell's for the stop,
// and the program's come back once it is continued; the shell wrote
// meanwhile, so the cursor is asked for again.
void FollowStop(Terminal& t) {
  const bool raw = t.modeChanged.load();
  GiveBack(t);
  ::kill(::getpid(), SIGSTOP);  // what SIGTSTP would have done
  if (raw) SetRaw(t);
  t.renderer->Forget();
  t.cursorUnknown = true;
  t.continued = true;
}

}  // namespace

Terminal& FollowSignals() {
  Terminal& t = Tty();
  if (t.fd < 0 || !t.renderer) return t;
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
