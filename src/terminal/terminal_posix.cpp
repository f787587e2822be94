#include "terminal/terminal_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal/locale_charset_posix.h"
#include "terminal/write_all_posix.h"
#include "win/handles_posix.h"
#include "win/last_error_posix.h"

namespace terminal {
namespace {

using win::posix::ConsoleInputHandle;
using win::posix::ConsoleOutputHandle;
using win::posix::ErrorFromErrno;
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

// The terminal's size in cells, or 80 by 24 where it will not say.
COORD TerminalSize(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    return COORD{static_cast<SHORT>(std::min<int>(size.ws_col, 0x7FFF)),
                 static_cast<SHORT>(std::min<int>(size.ws_row, 0x7FFF))};
  }
  return COORD{80, 24};
}

// Set once the one terminal is whole, and never destroyed: a handler may
// reach it at any moment, late in a crash too. Not a function-local static,
// whose guard a handler could wait on forever.
std::atomic<Terminal*> published{nullptr};

}  // namespace

Terminal& Terminal::The() {
  Terminal* terminal = published.load(std::memory_order_acquire);
  if (terminal == nullptr) {
    terminal = new Terminal;  // a failure here leaves nothing half made
    published.store(terminal, std::memory_order_release);
  }
  return *terminal;
}

Terminal* Terminal::Published() {
  return published.load(std::memory_order_acquire);
}

bool Terminal::IsConsoleHandle(HANDLE handle) {
  return handle == ConsoleInputHandle() || handle == ConsoleOutputHandle();
}

// The console's two handles.

bool Terminal::Attach() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    FailWithErrno(errno);
    return false;
  }
  if (!mode_.Save(fd)) {
    ::close(fd);
    FailWith(ERROR_INVALID_HANDLE);
    return false;
  }
  wake_.Open();  // without it, a resize waits for the next key
  fd_.store(fd, std::memory_order_release);
  dumb_ = IsDumb();
  colors_ = !WantsNoColor();
  charset_ = LocaleCharset();
  return true;
}

HANDLE Terminal::Open(LPCSTR name) {
  const bool input = std::strcmp(name, "CONIN$") == 0;
  if (!Attached() && !Attach()) return INVALID_HANDLE_VALUE;
  (input ? inputOpen_ : outputOpen_) = true;
  // Painting starts on a row of its own, wherever the shell left the cursor.
  if (!input && !dumb_ && !painter_.Started()) {
    painter_.Start(fd_, TerminalSize(fd_), charset_, colors_);
  }
  return input ? ConsoleInputHandle() : ConsoleOutputHandle();
}

BOOL Terminal::Close(HANDLE handle) {
  FollowSignals();
  if (handle == ConsoleInputHandle() && inputOpen_) {
    inputOpen_ = false;
    mode_.Restore(fd_);
    return TRUE;
  }
  if (handle == ConsoleOutputHandle() && outputOpen_) {
    painter_.LetGo();
    outputOpen_ = false;
    return TRUE;
  }
  return FailWith(ERROR_INVALID_HANDLE);
}

BOOL Terminal::GetMode(HANDLE handle, DWORD* mode) {
  if (handle == ConsoleInputHandle() && inputOpen_) {
    *mode = mode_.Changed() ? 0 : ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    return TRUE;
  }
  if (IsOpenOutput(handle)) {
    *mode = outputMode_;
    return TRUE;
  }
  return FailWith(ERROR_INVALID_HANDLE);
}

BOOL Terminal::SetMode(HANDLE handle, DWORD mode) {
  FollowSignals();
  if (handle == ConsoleInputHandle() && inputOpen_) {
    if (mode != 0) {
      mode_.Restore(fd_);
    } else if (!mode_.SetRaw(fd_, dumb_)) {
      return FailWithErrno(errno);
    }
    return TRUE;
  }
  // Output is always painted cell by cell; there is nothing to switch.
  if (IsOpenOutput(handle)) {
    outputMode_ = mode;
    return TRUE;
  }
  return FailWith(ERROR_INVALID_HANDLE);
}

// The output: the painter's screen buffer, or plain text where the terminal
// understands no sequence.

bool Terminal::IsOpenOutput(HANDLE handle) const {
  return handle == ConsoleOutputHandle() && outputOpen_;
}

bool Terminal::IsPaintable(HANDLE handle) const {
  return IsOpenOutput(handle) && painter_.Started();
}

BOOL Terminal::GetInfo(HANDLE handle, CONSOLE_SCREEN_BUFFER_INFO* info) {
  FollowSignals();
  if (!IsOpenOutput(handle)) return FailWith(ERROR_INVALID_HANDLE);
  // Nothing can be painted on a dumb terminal: the program writes plain text
  // to it instead.
  if (!painter_.Started()) return FailWith(ERROR_NOT_SUPPORTED);
  *info = painter_.Info();
  return TRUE;
}

BOOL Terminal::WriteOutput(HANDLE handle, const CHAR_INFO* cells, COORD size, COORD origin,
                           SMALL_RECT* region) {
  FollowSignals();
  if (!IsPaintable(handle)) return FailWith(ERROR_INVALID_HANDLE);
  painter_.Write(cells, size, origin, region);
  return TRUE;
}

BOOL Terminal::Scroll(HANDLE handle, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                      COORD destination, const CHAR_INFO* fill) {
  FollowSignals();
  if (!IsPaintable(handle)) return FailWith(ERROR_INVALID_HANDLE);
  painter_.Scroll(*scroll, clip, destination, *fill);
  return TRUE;
}

BOOL Terminal::SetCursor(HANDLE handle, COORD position) {
  FollowSignals();
  if (!IsPaintable(handle)) return FailWith(ERROR_INVALID_HANDLE);
  if (!painter_.SetCursor(position)) return FailWith(ERROR_INVALID_PARAMETER);
  return TRUE;
}

BOOL Terminal::WriteText(HANDLE handle, const void* data, DWORD size, DWORD* written) {
  FollowSignals();
  if (written != nullptr) *written = 0;
  if (!IsOpenOutput(handle)) return FailWith(ERROR_INVALID_HANDLE);
  painter_.Flush();
  WriteAll(fd_, std::string_view(static_cast<const char*>(data), size));
  if (written != nullptr) *written = size;
  return TRUE;
}

BOOL Terminal::Bell() {
  FollowSignals();
  if (!Attached() || !outputOpen_) return FailWith(ERROR_INVALID_HANDLE);
  if (painter_.Started()) {
    painter_.Bell();
  } else {
    WriteAll(fd_, "\a");
  }
  return TRUE;
}

void Terminal::ShowPending() {
  // The painter is the main thread's: another thread's write (the report of
  // an exception nothing caught there) goes out as it is.
  if (std::this_thread::get_id() != owner_) return;
  FollowSignals();
  if (Attached()) painter_.Flush();
}

// The input: the terminal's bytes decoded into key records, one key at a
// time, and nothing read past the key that ends a wait.

bool Terminal::InputWaiting() const {
  pollfd ready{fd_, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

BOOL Terminal::ReadInput(HANDLE handle, INPUT_RECORD* records, DWORD count, DWORD* read,
                         int haltFd) {
  if (read != nullptr) *read = 0;
  if (count == 0) return FailWith(ERROR_INVALID_PARAMETER);
  bool noMoreSoon = false;
  for (;;) {
    FollowSignals();
    if (handle != ConsoleInputHandle() || !inputOpen_) return FailWith(ERROR_INVALID_HANDLE);
    // Stopped and continued in the wait: the prompt again, below the shell's
    // lines.
    if (painter_.Started()) painter_.ShowLastRowAgain();
    if (const auto record = keys_.Next(noMoreSoon, charset_)) {
      records[0] = *record;
      if (read != nullptr) *read = 1;
      return TRUE;
    }
    noMoreSoon = false;
    const int wait = keys_.MillisecondsForTheRest(Keys::Clock::now());
    if (wait == 0) {
      noMoreSoon = true;  // and what came after stays unread
      continue;
    }
    painter_.Flush();  // everything painted is visible before we wait
    pollfd ready[3] = {{fd_, POLLIN, 0}, {wake_.ReadEnd(), POLLIN, 0}, {haltFd, POLLIN, 0}};
    const int waited = ::poll(ready, 3, wait);
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) return FailWith(ErrorFromErrno(errno));
    if (waited == 0) {
      noMoreSoon = true;
      continue;
    }
    // A halt was asked for: the wait ends at once. The event stays set.
    if ((ready[2].revents & POLLIN) != 0) return FailWith(ERROR_OPERATION_ABORTED);
    if ((ready[1].revents & POLLIN) != 0) wake_.Drain();
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // A byte at a time: what follows the key that ends the wait stays in
      // the terminal for the shell, as a paste's other lines.
      char byte = 0;
      const ssize_t n = ::read(fd_, &byte, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // The terminal hung up: no key will ever come.
      if (n <= 0) return FailWith(n == 0 ? ERROR_BROKEN_PIPE : ErrorFromErrno(errno));
      keys_.Add(byte, InputWaiting(), Keys::Clock::now());
    }
  }
}

// Resizes and stops, noted on the signal-waiting thread and followed on the
// main one.

void Terminal::Wake() const {
  if (Attached()) wake_.Wake();
}

void Terminal::NoteResize() {
  resizePending_ = true;
  Wake();
}

void Terminal::NoteStop() {
  // Without a terminal there is nothing to give back: stop at once.
  if (!Attached()) {
    ::kill(::getpid(), SIGSTOP);
    return;
  }
  stopPending_ = true;
  Wake();
}

void Terminal::FollowSignals() {
  if (!Attached()) return;
  if (resizePending_.exchange(false)) FollowResize();
  if (stopPending_.exchange(false)) FollowStop();
}

// The terminal kept its bottom rows, and the reader gets a buffer-size
// event.
void Terminal::FollowResize() {
  const COORD size = TerminalSize(fd_);
  if (painter_.Started()) painter_.Resize(size);
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = size;
  keys_.Push(record);
}

// The terminal's settings and colours go back to the shell's for the stop,
// and the program's come back once it is continued; the shell wrote
// meanwhile.
void Terminal::FollowStop() {
  const bool raw = mode_.Changed();
  GiveBack();
  ::kill(::getpid(), SIGSTOP);  // what SIGTSTP would have done
  if (raw) mode_.SetRaw(fd_, dumb_);
  if (painter_.Started()) painter_.Resumed();
  // The terminal may have been resized meanwhile; its signal comes later
  // than the next painting.
  FollowResize();
}

// The ways out.

void Terminal::GiveBack() {
  painter_.LetGo();
  mode_.Restore(fd_);
}

void Terminal::RestoreAtExit() {
  if (Attached()) GiveBack();
}

void Terminal::RestoreFromSignal() {
  const int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return;
  mode_.RestoreFromSignal(fd);
  painter_.LetGoFromSignal(fd);
}

}  // namespace terminal
