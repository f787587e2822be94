#include "console/screen_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace {

constexpr SHORT Columns = 7;
constexpr SHORT Rows = 5;

// What scrolling means, cell by cell: take the source, blank it inside the
// clip, lay it down at the destination inside the clip.
std::vector<char> ReferenceScroll(std::vector<char> screen, SMALL_RECT scroll, SMALL_RECT clip,
                                  COORD destination, char fill) {
  const auto inside = [](int x, int y) { return x >= 0 && y >= 0 && x < Columns && y < Rows; };
  const auto inClip = [&](int x, int y) {
    return inside(x, y) && x >= clip.Left && x <= clip.Right && y >= clip.Top && y <= clip.Bottom;
  };
  std::vector<std::pair<std::pair<int, int>, char>> moved;
  for (int y = scroll.Top; y <= scroll.Bottom; ++y) {
    for (int x = scroll.Left; x <= scroll.Right; ++x) {
      if (!inside(x, y)) continue;
      moved.push_back({{destination.X + x - scroll.Left, destination.Y + y - scroll.Top},
                       screen[y * Columns + x]});
      if (inClip(x, y)) screen[y * Columns + x] = fill;
    }
  }
  for (const auto& [to, c] : moved) {
    if (inClip(to.first, to.second)) screen[to.second * Columns + to.first] = c;
  }
  return screen;
}

// One buffer through every round, so that each scroll starts from what the
// ones before left, the rows' ring turned by the line feeds among them.
TEST(ScreenBufferTest, ScrollMatchesTheCellByCellMeaning) {
  std::mt19937 random(12345);
  const auto pick = [&](int low, int high) {
    return static_cast<SHORT>(std::uniform_int_distribution<int>(low, high)(random));
  };
  console::ScreenBuffer screen(Columns, Rows, 0x07);
  std::vector<char> expected(Columns * Rows, ' ');
  int lineFeeds = 0;
  for (int round = 0; round < 4000; ++round) {
    // A new row of letters somewhere, so that rows differ.
    const SHORT row = pick(0, Rows - 1);
    std::vector<CHAR_INFO> cells(Columns);
    for (int x = 0; x < Columns; ++x) {
      expected[row * Columns + x] = static_cast<char>('A' + (round + x) % 26);
      cells[x].Char.AsciiChar = expected[row * Columns + x];
    }
    SMALL_RECT line{0, row, Columns - 1, row};
    screen.Write(cells.data(), COORD{Columns, 1}, COORD{0, 0}, &line);

    SMALL_RECT scroll, clip;
    COORD destination;
    if (round % 3 == 0) {
      // Shaped as the console driver's line feeds are, the ring's own path,
      // and near misses of it.
      const SHORT up = pick(0, Rows);
      const SHORT top = pick(0, Rows);
      scroll = SMALL_RECT{pick(-1, 0), top, pick(Columns - 1, Columns), pick(Rows - 2, Rows)};
      clip = pick(0, 3) == 0 ? SMALL_RECT{0, 1, Columns - 1, Rows - 1}
                             : SMALL_RECT{-1, -1, Columns, Rows};
      destination = COORD{scroll.Left, static_cast<SHORT>(top - up)};
    } else {
      const SHORT left = pick(-2, Columns), top = pick(-2, Rows);
      scroll = SMALL_RECT{left, top, pick(left, Columns + 1), pick(top, Rows + 1)};
      const SHORT clipLeft = pick(-1, Columns), clipTop = pick(-1, Rows);
      clip = SMALL_RECT{clipLeft, clipTop, pick(clipLeft, Columns), pick(clipTop, Rows)};
      destination = COORD{pick(-3, Columns), pick(-3, Rows)};
    }
    const bool lineFeed = scroll.Left == 0 && destination.Y < scroll.Top && clip.Top <= 0;
    lineFeeds += lineFeed;
    screen.Scroll(scroll, clip, destination, console::BlankCell(0x40));
    expected = ReferenceScroll(expected, scroll, clip, destination, ' ');
    for (int y = 0; y < Rows; ++y) {
      for (int x = 0; x < Columns; ++x) {
        ASSERT_EQ(screen.Cell(x, y).Char.AsciiChar, expected[y * Columns + x])
            << "round " << round << " at " << x << "," << y;
      }
    }
  }
  EXPECT_GT(lineFeeds, 300) << "too few scrolls shaped as line feeds to turn the ring";
}

// A terminal keeps the rows nearest its cursor, the bottom ones, when it
// grows shorter, and gains blank rows above them when it grows taller.
TEST(ScreenBufferTest, ResizeKeepsTheBottomRows) {
  console::ScreenBuffer screen(6, 4, 0x07);
  for (SHORT y = 0; y < 4; ++y) {
    CHAR_INFO cells[6];
    for (SHORT x = 0; x < 6; ++x) cells[x] = console::BlankCell(0x07);
    cells[0].Char.AsciiChar = static_cast<char>('a' + y);
    SMALL_RECT region{0, y, 5, y};
    screen.Write(cells, COORD{6, 1}, COORD{0, 0}, &region);
  }
  screen.Resize(3, 2, 0x07);
  EXPECT_EQ(screen.Cell(0, 0).Char.AsciiChar, 'c');
  EXPECT_EQ(screen.Cell(0, 1).Char.AsciiChar, 'd');
  screen.Resize(3, 3, 0x1F);
  EXPECT_EQ(screen.Cell(0, 0).Char.AsciiChar, ' ');
  EXPECT_EQ(screen.Cell(0, 0).Attributes, 0x1F);
  EXPECT_EQ(screen.Cell(0, 1).Char.AsciiChar, 'c');
  EXPECT_EQ(screen.Cell(0, 2).Char.AsciiChar, 'd');
}

}  // namespace
