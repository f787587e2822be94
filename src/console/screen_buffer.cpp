/*
 * Keeps the screen's rows as a ring: Cell and At map each visible row through first_, so every
 * read and write sees the ring's current turn. Resize builds a new buffer and copies into it
 * aligned at the bottom row. Write copies a source array into a clipped region and reports what it
 * covered. Scroll either turns the ring, for a plain line feed, or copies the source through
 * scratch_, filling within the clip what the move uncovers.
 */
#include "console/screen_buffer.h"

#include <algorithm>
#include <utility>

namespace console {

CHAR_INFO BlankCell(WORD attributes) {
  CHAR_INFO blank{};
  blank.Char.AsciiChar = ' ';
  blank.Attributes = attributes;
  return blank;
}

// Sizes below 1 become 1, so the modulo in Cell never divides by zero.
ScreenBuffer::ScreenBuffer(SHORT columns, SHORT rows, WORD attributes)
    : columns_(std::max<SHORT>(columns, 1)),
      rows_(std::max<SHORT>(rows, 1)),
      cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_),
             BlankCell(attributes)) {}

const CHAR_INFO& ScreenBuffer::Cell(int x, int y) const {
  if (!Contains(x, y)) return cells_.at(cells_.size());  // throws, as at() does
  // With 25 rows and first_ 3, visible row 24 is stored row (3+24)%25 = 2.
  const auto row = static_cast<std::size_t>((first_ + y) % rows_);
  return cells_[row * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(x)];
}

SMALL_RECT ScreenBuffer::Whole() const {
  return SMALL_RECT{0, 0, static_cast<SHORT>(columns_ - 1), static_cast<SHORT>(rows_ - 1)};
}

CONSOLE_SCREEN_BUFFER_INFO ScreenBuffer::Info(COORD cursor, WORD attributes) const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  info.dwSize = COORD{columns_, rows_};
  info.dwCursorPosition = cursor;
  info.wAttributes = attributes;
  info.srWindow = Whole();
  info.dwMaximumWindowSize = info.dwSize;
  return info;
}

CHAR_INFO& ScreenBuffer::At(int x, int y) {
  // At reuses Cell's bounds check and ring mapping; the object the reference points into is this
  // non-const buffer.
  return const_cast<CHAR_INFO&>(Cell(x, y));
}

void ScreenBuffer::Resize(SHORT columns, SHORT rows, WORD attributes) {
  ScreenBuffer resized(columns, rows, attributes);
  // Rows pair up from the bottom: shrinking 25 rows to 10 puts old rows 15 to 24 into new rows 0
  // to 9. Columns are kept from the left, up to the narrower width.
  const int kept = std::min(rows_, resized.rows_);
  for (int i = 1; i <= kept; ++i) {
    for (int x = 0; x < std::min(columns_, resized.columns_); ++x) {
      resized.At(x, resized.rows_ - i) = Cell(x, rows_ - i);
    }
  }
  *this = std::move(resized);
}

void ScreenBuffer::Write(const CHAR_INFO* cells, COORD size, COORD origin, SMALL_RECT* region) {
  // The source offsets below are measured from the unclipped Left and Top, so clipping skips the
  // matching source cells: with Left -2 and origin X 0, column 0 takes source column 2.
  const int left = std::max<int>(region->Left, 0);
  const int top = std::max<int>(region->Top, 0);
  const int right = std::min<int>(region->Right, columns_ - 1);
  const int bottom = std::min<int>(region->Bottom, rows_ - 1);
  for (int y = top; y <= bottom; ++y) {
    const int sourceY = origin.Y + (y - region->Top);
    // A cell whose source lies outside the `size` array keeps its old content, yet it is still
    // inside the region reported back.
    if (sourceY < 0 || sourceY >= size.Y) continue;
    for (int x = left; x <= right; ++x) {
      const int sourceX = origin.X + (x - region->Left);
      if (sourceX < 0 || sourceX >= size.X) continue;
      At(x, y) = cells[sourceY * size.X + sourceX];
    }
  }
  *region = SMALL_RECT{static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(right),
                       static_cast<SHORT>(bottom)};
}

bool ScreenBuffer::IsLineFeed(const SMALL_RECT& scroll, const SMALL_RECT& clip,
                              COORD destination) const {
  // The number of rows moved up: Top 1 to Y 0 gives 1.
  const int up = scroll.Top - destination.Y;
  const bool wholeRows = scroll.Left == 0 && destination.X == 0 && scroll.Right >= columns_ - 1;
  const bool clipIsTheBuffer =
      clip.Left <= 0 && clip.Top <= 0 && clip.Right >= columns_ - 1 && clip.Bottom >= rows_ - 1;
  // From a row no lower than `up` (nothing above the rows moved is kept)
  // and no lower than the rows uncovered (nothing between them is either),
  // to the bottom.
  return wholeRows && clipIsTheBuffer && up > 0 && up < rows_ && scroll.Top >= 0 &&
         scroll.Top <= up && scroll.Top <= rows_ - up && scroll.Bottom >= rows_ - 1;
}

void ScreenBuffer::Scroll(const SMALL_RECT& scroll, const SMALL_RECT& clip, COORD destination,
                          const CHAR_INFO& fill) {
  if (IsLineFeed(scroll, clip, destination)) {
    const int up = scroll.Top - destination.Y;
    // Turning the ring by `up` makes old row `up` the new row 0; the `up` rows that reach the
    // bottom hold the old top rows, and so they take `fill`.
    first_ = (first_ + up) % rows_;
    for (int y = rows_ - up; y < rows_; ++y) std::fill(&At(0, y), &At(columns_ - 1, y) + 1, fill);
    return;
  }
  const int left = std::max<int>(scroll.Left, 0);
  const int top = std::max<int>(scroll.Top, 0);
  const int right = std::min<int>(scroll.Right, columns_ - 1);
  const int bottom = std::min<int>(scroll.Bottom, rows_ - 1);
  // A source that lies entirely outside the buffer moves nothing and fills nothing.
  if (left > right || top > bottom) return;
  const int clipLeft = std::max<int>(clip.Left, 0);
  const int clipTop = std::max<int>(clip.Top, 0);
  const int clipRight = std::min<int>(clip.Right, columns_ - 1);
  const int clipBottom = std::min<int>(clip.Bottom, rows_ - 1);
  const int width = right - left + 1;
  // The offsets come from the unclipped rectangle, so a source clipped on the left still lands
  // where the whole rectangle would.
  const int dx = destination.X - scroll.Left;
  const int dy = destination.Y - scroll.Top;

  // Take the source, blank it inside the clip, then lay it down at the
  // destination inside the clip: what the destination does not cover stays
  // filled. Whole row segments at a time, as scrolling is what painting
  // does most.
  scratch_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(bottom - top + 1));
  // The source is copied out first because it may overlap the destination and is about to be
  // filled.
  for (int y = top; y <= bottom; ++y) {
    const CHAR_INFO* row = &Cell(left, y);
    std::copy(row, row + width, scratch_.begin() + (y - top) * width);
  }
  const int fillLeft = std::max(left, clipLeft);
  const int fillRight = std::min(right, clipRight);
  // The whole source inside the clip is filled; the copy below then overwrites the part that the
  // destination covers.
  for (int y = std::max(top, clipTop); y <= std::min(bottom, clipBottom); ++y) {
    if (fillLeft <= fillRight) std::fill(&At(fillLeft, y), &At(fillRight, y) + 1, fill);
  }
  const int toLeft = std::max(left + dx, clipLeft);
  const int toRight = std::min(right + dx, clipRight);
  if (toLeft > toRight) return;
  for (int y = top; y <= bottom; ++y) {
    const int to = y + dy;
    if (to < clipTop || to > clipBottom) continue;
    // Source column toLeft - dx lands at toLeft, which is index toLeft - dx - left within its
    // scratch row.
    const auto from = scratch_.begin() + (y - top) * width + (toLeft - dx - left);
    std::copy(from, from + (toRight - toLeft + 1), &At(toLeft, to));
  }
}

}  // namespace console
