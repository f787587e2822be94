// The console's output handle on a terminal: cells painted through the
// renderer, gathered and sent in large writes.
#include "terminal/console_output_posix.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <vector>

#include "terminal/console_posix.h"
#include "terminal/console_input_posix.h"
#include "terminal/cursor_query_posix.h"
#include "terminal/follow_signals_posix.h"
#include "terminal/terminal_settings_posix.h"
#include "win/last_error_posix.h"

namespace terminal {
namespace {

using win::posix::FailWith;

constexpr std::size_t OutputFlushSize = 4096;

// Painting is gathered and written in large pieces; whatever the program
// does that may take time or wait first shows what is pending.
void FlushIfLarge(Terminal& t) {
  if (t.renderer->PendingSize() >= OutputFlushSize) Flush(t);
}

bool IsOpenOutput(const Terminal& t, HANDLE handle) {
  return handle == OutputHandle && t.outputOpen;
}

// A screen buffer to paint on: a dumb terminal has none, only a stream.
bool IsPaintable(const Terminal& t, HANDLE handle) {
  return IsOpenOutput(t, handle) && !t.dumb;
}

void RenderRows(Terminal& t, int left, int top, int right, int bottom) {
  for (int y = top; y <= bottom; ++y) {
    if (right >= left) {
      t.renderer->Cells(left, y, &t.screen->Cell(left, y), right - left + 1, t.screen->Columns());
    }
  }
  t.painted = true;
  FlushIfLarge(t);
}

// The cursor to the start of the next row; on the bottom row everything
// moves up one, into the terminal's history, as a line feed does.
void NextRow(Terminal& t) {
  const SHORT bottom = static_cast<SHORT>(t.screen->Rows() - 1);
  if (t.cursor.Y < bottom) {
    t.cursor = COORD{0, static_cast<SHORT>(t.cursor.Y + 1)};
  } else {
    const SMALL_RECT below = {0, 1, static_cast<SHORT>(t.screen->Columns() - 1), bottom};
    t.screen->Scroll(below, t.screen->Whole(), COORD{0, 0}, console::BlankCell(DefaultAttributes));
    t.renderer->ScrollUp(bottom, DefaultAttributes);
    t.cursor = COORD{0, bottom};
  }
  t.renderer->MoveCursor(t.cursor.X, t.cursor.Y);
  t.cursorColumn = 0;
}

}  // namespace

COORD TerminalSize(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    return COORD{static_cast<SHORT>(std::min<int>(size.ws_col, 0x7FFF)),
                 static_cast<SHORT>(std::min<int>(size.ws_row, 0x7FFF))};
  }
  return COORD{80, 24};
}

void KeepCursorOnScreen(Terminal& t) {
  t.cursor.X = std::min<SHORT>(t.cursor.X, static_cast<SHORT>(t.screen->Columns() - 1));
  t.cursor.Y = std::min<SHORT>(t.cursor.Y, static_cast<SHORT>(t.screen->Rows() - 1));
  t.cursorColumn = t.cursor.X;
}

void Flush(Terminal& t) {
  if (t.renderer && t.renderer->HasPending()) WriteAll(t.fd, t.renderer->Take());
}

void FinishOutput(Terminal& t) {
  const bool painted = t.painted.exchange(false);
  if (painted) t.renderer->ResetColors();
  std::string bytes = t.renderer->Take();
  // A line feed, not a cursor move: on the bottom row it must scroll.
  if (painted && t.cursor.X != 0) bytes += "\r\n";
  if (!bytes.empty()) WriteAll(t.fd, bytes);
}

void GiveBack(Terminal& t) {
  if (t.renderer) FinishOutput(t);
  RestoreMode(t);
}

void ShowLastRowAgain(Terminal& t) {
  if (t.dumb || !t.outputOpen) return;
  // The row the program wrote last: the cursor's, or the one above where a
  // line end has just moved it to the start of the next.
  const int row = t.cursor.X == 0 ? t.cursor.Y - 1 : t.cursor.Y;
  if (row < 0) return;
  Flush(t);
  // Without the terminal's cursor there is no telling where the row would
  // land. It is not asked with keys waiting, and then the wait ends at once
  // anyway.
  const auto at = AskCursor(t);
  if (!at) return;
  const SHORT columns = t.screen->Columns();
  std::vector<CHAR_INFO> cells(&t.screen->Cell(0, row), &t.screen->Cell(0, row) + columns);
  int length = columns;
  while (length > 0 &&
         (cells[length - 1].Char.AsciiChar == ' ' || cells[length - 1].Char.AsciiChar == '\0')) {
    --length;
  }
  t.cursorUnknown = false;
  t.cursor = *at;
  KeepCursorOnScreen(t);
  if (t.cursor.X != 0) NextRow(t);  // a row of its own
  SMALL_RECT region = {0, t.cursor.Y, static_cast<SHORT>(columns - 1), t.cursor.Y};
  t.screen->Write(cells.data(), COORD{columns, 1}, COORD{0, 0}, &region);
  RenderRows(t, 0, t.cursor.Y, length - 1, t.cursor.Y);
  NextRow(t);
  Flush(t);
}

BOOL GetInfo(HANDLE handle, CONSOLE_SCREEN_BUFFER_INFO* info) {
  Terminal& t = FollowSignals();
  if (!IsOpenOutput(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  // Nothing can be painted on a dumb terminal: the program writes plain text
  // to it instead.
  if (t.dumb) return FailWith(ERROR_NOT_SUPPORTED);
  // The answer would come after whatever the terminal holds for us, a
  // paste's rest perhaps, which must stay for the shell: then the cursor
  // stays unknown, and is left where the terminal has it.
  if (t.cursorUnknown && !InputWaiting(t)) {
    t.cursorUnknown = false;
    Flush(t);
    if (const auto cursor = AskCursor(t)) t.cursor = *cursor;
    KeepCursorOnScreen(t);
  }
  *info = t.screen->Info(t.cursor, DefaultAttributes);
  return TRUE;
}

BOOL WriteOutput(HANDLE handle, const CHAR_INFO* cells, COORD size, COORD origin,
                 SMALL_RECT* region) {
  Terminal& t = FollowSignals();
  if (!IsPaintable(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  t.screen->Write(cells, size, origin, region);
  RenderRows(t, region->Left, region->Top, region->Right, region->Bottom);
  return TRUE;
}

BOOL Scroll(HANDLE handle, const SMALL_RECT* scroll, const SMALL_RECT* clip, COORD destination,
            const CHAR_INFO* fill) {
  Terminal& t = FollowSignals();
  if (!IsPaintable(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  const SMALL_RECT bounds = clip != nullptr ? *clip : t.screen->Whole();
  t.screen->Scroll(*scroll, bounds, destination, *fill);
  const SHORT right = static_cast<SHORT>(t.screen->Columns() - 1);
  const SHORT bottom = static_cast<SHORT>(t.screen->Rows() - 1);
  const bool wholeScreenUpOne = scroll->Left <= 0 && scroll->Top <= 0 && scroll->Right >= right &&
                                scroll->Bottom >= bottom && bounds.Left <= 0 && bounds.Top <= 0 &&
                                bounds.Right >= right && bounds.Bottom >= bottom &&
                                destination.X == scroll->Left && destination.Y == scroll->Top - 1;
  if (wholeScreenUpOne) {
    // The terminal's own scroll, so the top row goes into its scrollback.
    t.renderer->ScrollUp(bottom, fill->Attributes);
    t.painted = true;
    FlushIfLarge(t);
  } else {
    RenderRows(t, std::max<int>(bounds.Left, 0), std::max<int>(bounds.Top, 0),
               std::min<int>(bounds.Right, right), std::min<int>(bounds.Bottom, bottom));
  }
  return TRUE;
}

BOOL SetCursor(HANDLE handle, COORD position) {
  Terminal& t = FollowSignals();
  if (!IsPaintable(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  if (!t.screen->Contains(position.X, position.Y)) return FailWith(ERROR_INVALID_PARAMETER);
  t.cursor = position;
  t.cursorColumn = position.X;
  if (!t.cursorUnknown) t.renderer->MoveCursor(position.X, position.Y);
  FlushIfLarge(t);
  return TRUE;
}

BOOL WriteText(HANDLE handle, const void* data, DWORD size, DWORD* written) {
  Terminal& t = FollowSignals();
  if (written != nullptr) *written = 0;
  if (!IsOpenOutput(t, handle)) return FailWith(ERROR_INVALID_HANDLE);
  Flush(t);
  WriteAll(t.fd, std::string_view(static_cast<const char*>(data), size));
  if (written != nullptr) *written = size;
  return TRUE;
}

BOOL Bell() {
  Terminal& t = FollowSignals();
  if (t.fd < 0 || !t.outputOpen) return FailWith(ERROR_INVALID_HANDLE);
  t.renderer->Bell();
  Flush(t);
  return TRUE;
}

void ShowPending() {
  Terminal& t = FollowSignals();
  if (t.fd >= 0) Flush(t);
}

}  // namespace terminal
