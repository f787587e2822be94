#include "terminal/console_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "terminal/console_output_posix.h"
#include "terminal/control_signals_posix.h"
#include "terminal/cursor_query_posix.h"
#include "terminal/follow_signals_posix.h"
#include "terminal/locale_charset_posix.h"
#include "terminal/terminal_settings_posix.h"
#include "terminal/terminal_state_posix.h"
#include "win/last_error_posix.h"

namespace terminal {
namespace {

using win::posix::FailWith;
using win::posix::FailWithErrno;

bool IsDumb() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

// The no-colour convention: set and not empty.
bool WantsNoColor() {
  const char* noColor = std::getenv("NO_COLOR");
  return noColor != nullptr && *noColor != '\0';
}

bool Attach(Terminal& t) {
  // From before the first change to the terminal's settings, a signal must
  // find someone to put them back.
  signals::Start();
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    FailWithErrno(errno);
    return false;
  }
  if (!::isatty(fd) || ::tcgetattr(fd, &t.saved) != 0) {
    ::close(fd);
    FailWith(ERROR_INVALID_HANDLE);
    return false;
  }
  if (::pipe(t.wake) == 0) {
    for (const int end : t.wake) {
      ::fcntl(end, F_SETFD, FD_CLOEXEC);
      ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
  }
  t.fd.store(fd, std::memory_order_release);
  t.dumb = IsDumb();
  t.colors = !WantsNoColor();
  const COORD size = TerminalSize(fd);
  t.screen.emplace(size.X, size.Y, DefaultAttributes);
  t.charset = LocaleCharset();
  t.renderer.emplace(t.charset, t.colors);
  if (t.dumb) return true;
  // Where the shell left the cursor; a terminal that does not answer gets the
  // start of its bottom row, where a prompt usually is.
  const auto cursor = AskCursor(t);
  t.cursor = cursor.value_or(COORD{0, static_cast<SHORT>(size.Y - 1)});
  KeepCursorOnScreen(t);
  return true;
}

}  // namespace

bool IsConsoleHandle(HANDLE handle) {
  return handle == InputHandle || handle == OutputHandle;
}

HANDLE Open(LPCSTR name) {
  Terminal& t = Tty();
  const bool input = std::strcmp(name, "CONIN$") == 0;
  if (t.fd < 0 && !Attach(t)) return INVALID_HANDLE_VALUE;
  (input ? t.inputOpen : t.outputOpen) = true;
  return input ? InputHandle : OutputHandle;
}

BOOL Close(HANDLE handle) {
  Terminal& t = FollowSignals();
  if (handle == InputHandle && t.inputOpen) {
    t.inputOpen = false;
    RestoreMode(t);
    return TRUE;
  }
  if (handle == OutputHandle && t.outputOpen) {
    FinishOutput(t);
    t.outputOpen = false;
    return TRUE;
  }
  return FailWith(ERROR_INVALID_HANDLE);
}

BOOL SetMode(HANDLE handle, DWORD mode) {
  Terminal& t = FollowSignals();
  if (handle == InputHandle && t.inputOpen) {
    if (mode == 0) {
      SetRaw(t);
    } else {
      RestoreMode(t);
    }
    return TRUE;
  }
  // Output is always painted cell by cell; there is nothing to switch.
  if (handle == OutputHandle && t.outputOpen) return TRUE;
  return FailWith(ERROR_INVALID_HANDLE);
}

void RestoreForExit() {
  Terminal& t = Tty();
  if (t.fd >= 0) GiveBack(t);
}

void RestoreFromSignal() {
  RestoreFromAnyThread(Tty());
}

}  // namespace terminal
