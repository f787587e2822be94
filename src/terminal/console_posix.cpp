/*
 * Attaches the console to the controlling terminal and opens, closes and sets the mode of its two
 * fixed handles. The first Open starts the signal handling, opens /dev/tty, saves its settings,
 * makes the wake pipe and publishes the fd last. Later Opens only mark a handle open and, for
 * output on a terminal that is not dumb, start the painter. Close and SetMode restore the settings
 * or let the painter go. RestoreForExit and RestoreFromSignal give the terminal back on the way
 * out, the latter reading the fd with acquire.
 */
#include "terminal/console_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "terminal/console_output_posix.h"
#include "terminal/control_signals_posix.h"
#include "terminal/follow_signals_posix.h"
#include "terminal/locale_charset_posix.h"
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
  // O_NOCTTY keeps this open from making the terminal controlling for a process without one;
  // O_CLOEXEC keeps the descriptor out of started programs.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    FailWithErrno(errno);
    return false;
  }
  if (!t.mode.Save(fd)) {
    ::close(fd);
    FailWith(ERROR_INVALID_HANDLE);
    return false;
  }
  // The wake pipe is optional: if pipe fails, attaching still succeeds. Both ends are nonblocking,
  // so ReadInput's drain loop stops once the pipe is empty.
  if (::pipe(t.wake) == 0) {
    for (const int end : t.wake) {
      ::fcntl(end, F_SETFD, FD_CLOEXEC);
      ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
  }
  // Stored with release after the settings are saved, so a signal's restorer that loads fd with
  // acquire also sees the saved settings.
  t.fd.store(fd, std::memory_order_release);
  t.dumb = IsDumb();
  t.colors = !WantsNoColor();
  t.charset = LocaleCharset();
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
  // Painting starts on a row of its own, wherever the shell left the cursor.
  if (!input && !t.dumb && !t.painter.Started()) {
    t.painter.Start(t.fd, TerminalSize(t.fd), t.charset, t.colors);
  }
  return input ? InputHandle : OutputHandle;
}

BOOL Close(HANDLE handle) {
  Terminal& t = FollowSignals();
  if (handle == InputHandle && t.inputOpen) {
    t.inputOpen = false;
    t.mode.Restore(t.fd);
    return TRUE;
  }
  if (handle == OutputHandle && t.outputOpen) {
    t.painter.LetGo();
    t.outputOpen = false;
    return TRUE;
  }
  return FailWith(ERROR_INVALID_HANDLE);
}

BOOL SetMode(HANDLE handle, DWORD mode) {
  Terminal& t = FollowSignals();
  if (handle == InputHandle && t.inputOpen) {
    // Any nonzero mode brings back the shell's settings; zero asks for raw input.
    if (mode != 0) {
      t.mode.Restore(t.fd);
    } else if (!t.mode.SetRaw(t.fd, t.dumb)) {
      return FailWithErrno(errno);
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
  Terminal& t = Tty();
  const int fd = t.fd.load(std::memory_order_acquire);
  if (fd < 0) return;
  t.mode.RestoreForGood(fd);
  t.painter.LetGoFromAnyThread(fd);
}

}  // namespace terminal
