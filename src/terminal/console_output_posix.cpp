// The console's output handle on a terminal: the painter's screen buffer,
// or plain text where the terminal understands no sequence.
#include "terminal/console_output_posix.h"

#include <algorithm>
#include <sys/ioctl.h>

#include "terminal/console_posix.h"
#include "terminal/follow_signals_posix.h"
#include "win/last_error_posix.h"

namespace terminal {
namespace {

using win::posix::FailWith;

// Only the one output handle counts, and only while it is open.
bool IsOpenOutput(const Terminal& t, HANDLE handle) {
  return handle == OutputHandle && t.outputOpen;
}

// A screen buffer to paint on: a dumb terminal has none, only a stream.
bool IsPaintable(const Terminal& t, HANDLE handle) {
  return IsOpenOutput(t, handle) && t.painter.Started();
}

}  // namespace

COORD TerminalSize(int fd) {
  winsize size{};
  // A reported size of zero columns or rows counts as no answer. Larger sizes are clamped to what
  // SHORT holds: 40000 columns becomes 32767.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    return COORD{static_cast<SHORT>(std::min<int>(size.ws_col, 0x7FFF)),
                 static_cast<SHORT>(std::min<int>(size.ws_row, 0x7FFF))};
  }
  return COORD{80, 24};
}

void GiveBack(Terminal& t) {
  // The painter lets go before the settings are restored, so its pending output and colour reset
  // reach the terminal first.
  t.painter.LetGo();
  t.mode.Restore(t.fd);
}

BOOL GetInfo(HANDLE handle, CONSOLE_SCREEN_BUFFER_INFO* info) {
  Terminal& t = FollowSignals();
  if (!IsOpenOutput(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  // Nothing can be painted on a dumb terminal: the program writes plain text
  // to it instead.
  if (!t.painter.Started()) return FailWith(ERROR_NOT_SUPPORTED);
  *info = t.painter.Info();
  return TRUE;
}

BOOL WriteOutput(HANDLE handle, const CHAR_INFO* cells, COORD size, COORD origin,
                 SMALL_RECT* region) {
  Terminal& t = FollowSignals();
  if (!IsPaintable(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  t.painter.Write(cells, size, origin, region);
  return TRUE;
}

BOOL Scroll(HANDLE handle, const SMALL_RECT* scroll, const SMALL_RECT* clip, COORD destination,
            const CHAR_INFO* fill) {
  Terminal& t = FollowSignals();
  if (!IsPaintable(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  t.painter.Scroll(*scroll, clip, destination, *fill);
  return TRUE;
}

BOOL SetCursor(HANDLE handle, COORD position) {
  Terminal& t = FollowSignals();
  if (!IsPaintable(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  if (!t.painter.SetCursor(position)) return FailWith(ERROR_INVALID_PARAMETER);
  return TRUE;
}

BOOL WriteText(HANDLE handle, const void* data, DWORD size, DWORD* written) {
  Terminal& t = FollowSignals();
  if (written != nullptr) *written = 0;
  if (!IsOpenOutput(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  // Painted cells waiting to be sent go out first, so plain text appears after them and not
  // before.
  t.painter.Flush();
  WriteAll(t.fd, std::string_view(static_cast<const char*>(data), size));
  if (written != nullptr) *written = size;
  return TRUE;
}

BOOL Bell() {
  Terminal& t = FollowSignals();
  // Bell takes no handle. It needs only an attached terminal with output open; a negative fd means
  // no Open has attached one yet.
  if (t.fd < 0 || !t.outputOpen) return FailWith(ERROR_INVALID_HANDLE);
  if (t.painter.Started()) {
    t.painter.Bell();
  } else {
    WriteAll(t.fd, "\a");
  }
  return TRUE;
}

void ShowPending() {
  Terminal& t = FollowSignals();
  // With no terminal attached there is nothing to send.
  if (t.fd >= 0) t.painter.Flush();
}

}  // namespace terminal
