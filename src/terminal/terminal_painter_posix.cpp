/*
 * Keeps the screen buffer and its renderer, both made by Start, which must come before any other
 * painting call. Each painting call changes the buffer, has the renderer queue bytes for the cells
 * it touched, and sends them once 4096 bytes are pending, or when Flush, Bell or Start runs. Every
 * write goes through gate_, which LetGoFromSignal closes before it sends its own bytes. After
 * Resumed, the next painting call or ShowLastRowAgain first shows the cursor's row again.
 */
#include "terminal/terminal_painter_posix.h"

#include <algorithm>
#include <string>
#include <unistd.h>

#include "terminal/write_all_posix.h"

namespace terminal {
namespace {

constexpr std::size_t OutputFlushSize = 4096;

}  // namespace

Painter::Painter() : write_(WriteAll) {}

Painter::Painter(WriteBytes write) : write_(write) {}

// The cursor starts on the bottom row: for a 20 by 5 terminal it is at (0, 4). The fresh row is
// sent at once.
void Painter::Start(int fd, COORD size, const console::TerminalCharset& charset, bool colors) {
  fd_ = fd;
  colors_ = colors;
  screen_.emplace(size.X, size.Y, DefaultAttributes);
  renderer_.emplace(charset, colors);
  cursor_ = COORD{0, static_cast<SHORT>(size.Y - 1)};
  cursorColumn_ = 0;
  renderer_->FreshRow(size.X, cursor_.Y);
  Flush();
}

// screen_ is used unchecked, so Start must have run.
CONSOLE_SCREEN_BUFFER_INFO Painter::Info() const {
  return screen_->Info(cursor_, DefaultAttributes);
}

// Painting is gathered and written in large pieces; whatever the program
// does that may take time or wait first shows what is pending.
void Painter::FlushIfLarge() {
  if (renderer_->PendingSize() >= OutputFlushSize) Flush();
}

// painted_ tells both ways of letting go whether there are colours and a row to end.
void Painter::Painted() {
  painted_ = true;
  FlushIfLarge();
}

// The rectangle is inclusive: left 0 and right 1 render 2 cells per row. A negative width returns
// without marking anything painted.
void Painter::RenderRows(int left, int top, int right, int bottom) {
  if (right < left) return;
  for (int y = top; y <= bottom; ++y) {
    renderer_->Cells(left, y, &screen_->Cell(left, y), right - left + 1, screen_->Columns());
  }
  Painted();
}

// This runs once per resume. It repaints only the cells to the left of the cursor, on a fresh row.
void Painter::Reestablish() {
  if (!resumed_) return;
  resumed_ = false;
  renderer_->FreshRow(screen_->Columns(), cursor_.Y);
  if (cursor_.X > 0) RenderRows(0, cursor_.Y, cursor_.X - 1, cursor_.Y);
}

// The region is rendered with the bounds the buffer's Write leaves in it.
void Painter::Write(const CHAR_INFO* cells, COORD size, COORD origin, SMALL_RECT* region) {
  Reestablish();
  screen_->Write(cells, size, origin, region);
  RenderRows(region->Left, region->Top, region->Right, region->Bottom);
}

void Painter::Scroll(const SMALL_RECT& scroll, const SMALL_RECT* clip, COORD destination,
                     const CHAR_INFO& fill) {
  Reestablish();
  const SMALL_RECT bounds = clip != nullptr ? *clip : screen_->Whole();
  screen_->Scroll(scroll, bounds, destination, fill);
  const SHORT right = static_cast<SHORT>(screen_->Columns() - 1);
  const SHORT bottom = static_cast<SHORT>(screen_->Rows() - 1);
  // On a 20 by 5 screen, only scroll {0, 0, 19, 4} or wider, with a clip at least as wide and
  // destination (0, -1), counts. Any other scroll re-renders the whole clip area, clamped to the
  // buffer.
  const bool wholeScreenUpOne = scroll.Left <= 0 && scroll.Top <= 0 && scroll.Right >= right &&
                                scroll.Bottom >= bottom && bounds.Left <= 0 && bounds.Top <= 0 &&
                                bounds.Right >= right && bounds.Bottom >= bottom &&
                                destination.X == scroll.Left && destination.Y == scroll.Top - 1;
  if (wholeScreenUpOne) {
    // The terminal's own scroll, so the top row goes into its history.
    renderer_->ScrollUp(bottom, fill.Attributes);
    Painted();
  } else {
    RenderRows(std::max<int>(bounds.Left, 0), std::max<int>(bounds.Top, 0),
               std::min<int>(bounds.Right, right), std::min<int>(bounds.Bottom, bottom));
  }
}

// cursorColumn_ mirrors X for LetGoFromSignal, which cannot read cursor_.
bool Painter::SetCursor(COORD position) {
  if (!screen_->Contains(position.X, position.Y)) return false;
  Reestablish();
  cursor_ = position;
  cursorColumn_ = position.X;
  renderer_->MoveCursor(position.X, position.Y);
  FlushIfLarge();
  return true;
}

void Painter::Bell() {
  renderer_->Bell();
  Flush();
}

void Painter::Resize(COORD size) {
  // The cursor keeps its row among the bottom rows. Going from 5 rows to 3 moves row 4 to row 2,
  // clamped to 0 through the new last row. The column is clamped to the new width.
  const int grown = size.Y - screen_->Rows();
  screen_->Resize(size.X, size.Y, DefaultAttributes);
  cursor_.Y = static_cast<SHORT>(std::clamp(cursor_.Y + grown, 0, size.Y - 1));
  cursor_.X = std::min<SHORT>(cursor_.X, static_cast<SHORT>(size.X - 1));
  cursorColumn_ = cursor_.X;
  // The terminal may have moved the cursor within its row as it reflowed.
  if (!resumed_) renderer_->ForgetColumn(cursor_.Y);
}

void Painter::Flush() {
  // A painter not yet started, or with nothing queued, writes nothing. The bytes are taken before
  // the gate and written inside it.
  if (!renderer_ || !renderer_->HasPending()) return;
  const std::string bytes = renderer_->Take();
  gate_.Make([&] { write_(fd_, bytes); });
}

void Painter::LetGo() {
  if (!renderer_) return;
  gate_.Make([&] {
    // painted_ is cleared, so a second call sends only what is still queued, with no reset and no
    // line end.
    const bool painted = painted_.exchange(false);
    if (painted) renderer_->ResetColors();
    std::string bytes = renderer_->Take();
    // A line feed, not a cursor move: on the bottom row it must scroll.
    if (painted && cursor_.X != 0) bytes += "\r\n";
    if (!bytes.empty()) write_(fd_, bytes);
  });
}

void Painter::Resumed() {
  // The renderer forgets what it knew of the terminal; the redraw waits for the next call that
  // shows something.
  renderer_->Forget();
  resumed_ = true;
}

void Painter::ShowLastRowAgain() {
  if (!resumed_) return;
  // With the cursor mid-row or on the top row, this is the ordinary redraw of the cursor's row.
  if (cursor_.X > 0 || cursor_.Y == 0) {
    Reestablish();
    Flush();
    return;
  }
  resumed_ = false;
  // The row the program wrote last, above the cursor, which a line end has
  // just moved to the start of the next.
  const int row = cursor_.Y - 1;
  int length = screen_->Columns();
  // Trailing spaces and NULs are trimmed: a row "ab  " 4 wide gives length 2. A blank row gives 0,
  // and RenderRows then sends nothing.
  while (length > 0 && (screen_->Cell(length - 1, row).Char.AsciiChar == ' ' ||
                        screen_->Cell(length - 1, row).Char.AsciiChar == '\0')) {
    --length;
  }
  renderer_->FreshRow(screen_->Columns(), row);
  RenderRows(0, row, length - 1, row);
  renderer_->MoveCursor(cursor_.X, cursor_.Y);
  Flush();
}

void Painter::LetGoFromSignal(int fd) {
  gate_.CloseFromSignal();
  if (!painted_.exchange(false)) return;
  static const char reset[] = "\x1b[0m\r\n";
  const bool midRow = cursorColumn_.load() != 0;
  // The fixed string is 4 bytes of colour reset and 2 of line end. Without colours the reset is
  // skipped, and at column 0 the line end is left off. With colours at column 0 this sends 4
  // bytes; without colours mid-row it sends only "\r\n".
  const char* from = colors_ ? reset : reset + 4;
  const std::size_t length = (colors_ ? 4 : 0) + (midRow ? 2 : 0);
  write_(fd, std::string_view(from, length));
}

}  // namespace terminal
