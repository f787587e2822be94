// The terminal layer: the Windows console played on a real terminal.
// "CONIN$" and "CONOUT$" are the controlling terminal, whatever the standard
// handles point at. Its three parts keep their own state: the mode
// (terminal_mode_posix.h), the keys (terminal_keys_posix.h) and the painter
// (terminal_painter_posix.h).
//
// The main thread makes every call but three: the signal-waiting thread
// notes a resize or a stop (NoteResize, NoteStop) and wakes the main thread,
// which follows them before its next use of the terminal, or at once in the
// key wait; and a halt's last resort or a crash puts the terminal back
// (RestoreFromSignal). Those touch only what is atomic, and the descriptor
// once it is published.
#pragma once

#include <atomic>
#include <thread>

#include "console/terminal_charset.h"
#include "terminal/terminal_keys_posix.h"
#include "terminal/terminal_mode_posix.h"
#include "terminal/terminal_painter_posix.h"
#include "terminal/wake_pipe_posix.h"
#include "win/win_api.h"

namespace terminal {

class Terminal {
 public:
  // The one terminal, made on its first use: on the main thread alone.
  static Terminal& The();
  // The terminal once it is whole, or null (nothing to put back yet): for
  // any thread and for a signal's handler, which must not make it.
  static Terminal* Published();

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  static bool IsConsoleHandle(HANDLE handle);

  // Opens "CONIN$" or "CONOUT$". Without a controlling terminal this fails.
  HANDLE Open(LPCSTR name);
  BOOL Close(HANDLE handle);

  // The input's mode is the terminal's: 0 while its settings are this
  // program's (raw), else the line editing a shell's settings give. The
  // output's is what was set; it is painted the same way whatever it is.
  BOOL GetMode(HANDLE handle, DWORD* mode);
  BOOL SetMode(HANDLE handle, DWORD mode);
  BOOL GetInfo(HANDLE handle, CONSOLE_SCREEN_BUFFER_INFO* info);
  BOOL WriteOutput(HANDLE handle, const CHAR_INFO* cells, COORD size, COORD origin,
                   SMALL_RECT* region);
  BOOL Scroll(HANDLE handle, const SMALL_RECT* scroll, const SMALL_RECT* clip, COORD destination,
              const CHAR_INFO* fill);
  BOOL SetCursor(HANDLE handle, COORD position);
  // Waits for the next record; gives up with ERROR_OPERATION_ABORTED once
  // `haltFd` (-1 for none) can be read.
  BOOL ReadInput(HANDLE handle, INPUT_RECORD* records, DWORD count, DWORD* read, int haltFd);
  BOOL Bell();
  // Text as it is, where the console has no screen buffer to paint on (a
  // dumb terminal).
  BOOL WriteText(HANDLE handle, const void* data, DWORD size, DWORD* written);

  // Writes out what is painted but not yet sent: called before anything
  // that may take time or wait, so the screen is never behind the program.
  // From another thread, nothing.
  void ShowPending();

  // From the signal-waiting thread: the terminal was resized, or a stop
  // (SIGTSTP) was asked for.
  void NoteResize();
  void NoteStop();

  // The two ways out. At the normal end, on the main thread: the terminal as
  // it was found, its settings, its colours, and the cursor at the start of
  // the row after our last text.
  void RestoreAtExit();
  // On the way out of the process from any thread, with only what a signal
  // handler may call: the settings and colours, after a change under way
  // and with none after.
  void RestoreFromSignal();

 private:
  Terminal() = default;

  bool Attach();
  bool Attached() const { return fd_.load(std::memory_order_acquire) >= 0; }
  bool IsOpenOutput(HANDLE handle) const;
  // A screen buffer to paint on: a dumb terminal has none, only a stream.
  bool IsPaintable(HANDLE handle) const;
  bool InputWaiting() const;
  void Wake() const;
  // Follows what the signal-waiting thread noted; the main thread does this
  // before each use of the terminal.
  void FollowSignals();
  void FollowResize();
  void FollowStop();
  // The terminal to the shell: what is pending sent, our colours off, the
  // shell's prompt on a row of its own, and the shell's settings.
  void GiveBack();

  // Published with release once the mode has saved the shell's settings and
  // the wake pipe is made; other threads read nothing else before it.
  std::atomic<int> fd_{-1};
  WakePipe wake_;
  std::atomic<bool> resizePending_{false};
  std::atomic<bool> stopPending_{false};

  Mode mode_;
  Keys keys_;
  Painter painter_;

  // The main thread, which makes the terminal.
  const std::thread::id owner_ = std::this_thread::get_id();

  // The main thread's alone.
  bool inputOpen_ = false;
  bool outputOpen_ = false;
  DWORD outputMode_ = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  // A terminal that understands no sequence (TERM dumb or unset): nothing is
  // painted on it; it gets plain text, and keys are still read.
  bool dumb_ = false;
  bool colors_ = true;  // false under NO_COLOR
  console::TerminalCharset charset_;
};

}  // namespace terminal
