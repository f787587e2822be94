// The painter: the console's screen buffer as the program sees it, the
// renderer that shows it on the terminal, and the cursor. It asks the
// terminal nothing. The buffer is the terminal's size and its bottom row is
// the row the terminal's cursor is on when painting starts; the program only
// ever writes along the cursor's row, goes back within it, or goes down (at
// the bottom by scrolling), which the renderer does from wherever the
// terminal's cursor stands (console/terminal_render.h). So the screen comes
// out the same wherever the shell left the cursor.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "console/screen_buffer.h"
#include "console/terminal_charset.h"
#include "console/terminal_render.h"
#include "terminal/change_gate_posix.h"
#include "win/win_api.h"

namespace terminal {

constexpr WORD DefaultAttributes = 0x07;  // light grey on black, as a new console

class Painter {
 public:
  using WriteBytes = void (*)(int fd, std::string_view bytes);

  Painter();
  // `write` sends bytes to the terminal, as a signal handler may too: all of
  // them, but where the terminal is gone.
  explicit Painter(WriteBytes write);

  // Starts on a row of its own on the terminal `fd`, `size` big; `charset`
  // must outlive the painter. Without `colors` no colour is sent.
  void Start(int fd, COORD size, const console::TerminalCharset& charset, bool colors);
  bool Started() const { return screen_.has_value(); }

  CONSOLE_SCREEN_BUFFER_INFO Info() const;
  void Write(const CHAR_INFO* cells, COORD size, COORD origin, SMALL_RECT* region);
  void Scroll(const SMALL_RECT& scroll, const SMALL_RECT* clip, COORD destination,
              const CHAR_INFO& fill);
  bool SetCursor(COORD position);
  void Bell();
  // The terminal's new size: the buffer keeps the rows the terminal keeps,
  // its bottom ones, and the cursor its row among them.
  void Resize(COORD size);
  // Sends what is painted and not yet sent.
  void Flush();

  // Gives the terminal back to the shell: our colours off, and the cursor at
  // the start of a row of its own.
  void LetGo();
  // Taken again after a stop: the shell wrote meanwhile. Before the next
  // painting the cursor's row is shown again, up to the cursor, on a row of
  // its own below what the shell wrote.
  void Resumed();
  // In the key wait, if nothing was painted since the program was resumed:
  // the row written last (the prompt) again, below what the shell wrote.
  void ShowLastRowAgain();
  // LetGo's colours and row on the way out of the process, with only what a
  // signal handler may call, from any thread: painting under way is sent
  // first, and nothing after.
  void LetGoFromSignal(int fd);

 private:
  void Reestablish();
  void FlushIfLarge();
  void Painted();
  void RenderRows(int left, int top, int right, int bottom);

  WriteBytes write_;
  int fd_ = -1;
  std::optional<console::ScreenBuffer> screen_;
  std::optional<console::TerminalRenderer> renderer_;
  COORD cursor_{0, 0};
  bool resumed_ = false;
  // Read by a signal's restorer on any thread.
  std::atomic<bool> painted_{false};
  std::atomic<int> cursorColumn_{0};
  std::atomic<bool> colors_{true};
  ChangeGate gate_;
};

}  // namespace terminal
