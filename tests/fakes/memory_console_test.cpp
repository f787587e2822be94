/*
 * Drives the fake console through the routed win:: calls and checks what reaches its screen. Each
 * test installs it, opens its output handle, paints cells with a helper, then reads the screen,
 * cursor and last error back. The tests cover clipping at the right edge, scrolling with and
 * without a clip, refusing destinations outside the buffer, a one-time failure after a skip, and
 * closed handles.
 */
#include "fakes/memory_console.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class MemoryConsoleTest : public testing::Test {
 protected:
  // Installing first routes each test's win:: calls to this console.
  void SetUp() override {
    console.Install();
    out = console.OpenOutput();
  }

  // Paints `text` as one n-by-1 block taken from the block's origin; the target region's right
  // edge, x + n - 1, may lie past the screen.
  void Put(const char* text, SHORT x, SHORT y, WORD attr) {
    CHAR_INFO cells[16]{};
    const SHORT n = static_cast<SHORT>(std::strlen(text));
    for (SHORT i = 0; i < n; ++i) {
      cells[i].Char.AsciiChar = text[i];
      cells[i].Attributes = attr;
    }
    // For "abc" at (2, 1) the region is {2, 1, 4, 1}.
    SMALL_RECT region{x, y, static_cast<SHORT>(x + n - 1), y};
    ASSERT_TRUE(win::WriteConsoleOutputA(out, cells, COORD{n, 1}, COORD{0, 0}, &region));
  }

  fakes::MemoryConsole console{10, 4, 0x07};
  HANDLE out = nullptr;
};

TEST_F(MemoryConsoleTest, CellsLandWhereTheRegionSaysAndAreClipped) {
  Put("abc", 2, 1, 0x1E);
  EXPECT_EQ(console.RowText(1), "  abc");
  EXPECT_EQ(console.Cell(3, 1).Attributes, 0x1E);
  // The region spans columns 8 to 11 of 10, so only w and x land; the leading blanks stay because
  // RowText trims only trailing ones.
  Put("wxyz", 8, 0, 0x07);  // two cells fall off the right edge
  EXPECT_EQ(console.RowText(0), "        wx");
  EXPECT_EQ(console.Cursor().X, 0) << "writing cells never moves the cursor";
}

TEST_F(MemoryConsoleTest, ScrollingUpOneRowFillsTheBottom) {
  Put("top", 0, 0, 0x07);
  Put("next", 0, 1, 0x07);
  const SMALL_RECT window{0, 0, 9, 3};
  CHAR_INFO fill{};
  fill.Char.AsciiChar = ' ';
  fill.Attributes = 0x40;
  // Moving rows 0-3 to row -1 shifts each row up one and drops row 0. The uncovered row 3 takes
  // the fill's 0x40, while row 2 keeps its 0x07.
  ASSERT_TRUE(win::ScrollConsoleScreenBufferA(out, &window, &window, COORD{0, -1}, &fill));
  EXPECT_EQ(console.RowText(0), "next");
  EXPECT_EQ(console.RowText(3), "");
  EXPECT_EQ(console.Cell(5, 3).Attributes, 0x40);
  EXPECT_EQ(console.Cell(5, 2).Attributes, 0x07);
}

TEST_F(MemoryConsoleTest, ScrollWithoutAClipWritesOutsideTheScrolledRows) {
  Put("top", 0, 0, 0x07);
  Put("next", 0, 1, 0x07);
  const SMALL_RECT below{0, 1, 9, 3};
  const CHAR_INFO fill = console::BlankCell(0x40);
  // With no clip, cells moved from rows 1-3 may land in row 0, outside the scrolled rectangle, so
  // "next" covers "top"; the vacated row 3 takes the fill.
  ASSERT_TRUE(win::ScrollConsoleScreenBufferA(out, &below, nullptr, COORD{0, 0}, &fill));
  EXPECT_EQ(console.RowText(0), "next");
  EXPECT_EQ(console.RowText(3), "");
  EXPECT_EQ(console.Cell(5, 3).Attributes, 0x40);
}

TEST_F(MemoryConsoleTest, LikeWineItCanRefuseAScrollToOutsideTheBuffer) {
  console.RefuseScrollsOutsideTheBuffer();
  Put("top", 0, 0, 0x07);
  const SMALL_RECT window{0, 0, 9, 3};
  const CHAR_INFO fill = console::BlankCell(0x40);
  // Row -1 lies outside the buffer, so the call fails and the screen keeps "top".
  EXPECT_FALSE(win::ScrollConsoleScreenBufferA(out, &window, &window, COORD{0, -1}, &fill));
  EXPECT_EQ(win::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(console.RowText(0), "top");
}

TEST_F(MemoryConsoleTest, SwitchesFailTheChosenCallOnce) {
  // With skip 1, the next call succeeds, the one after fails, and later calls succeed again.
  console.FailCall(fakes::MemoryConsole::Call::SetConsoleCursorPosition, ERROR_INVALID_HANDLE, 1);
  EXPECT_TRUE(win::SetConsoleCursorPosition(out, COORD{1, 1}));
  EXPECT_FALSE(win::SetConsoleCursorPosition(out, COORD{2, 2}));
  EXPECT_EQ(win::GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(win::SetConsoleCursorPosition(out, COORD{3, 3}));
  EXPECT_EQ(console.Cursor().X, 3);
}

TEST_F(MemoryConsoleTest, ClosedHandlesStopWorking) {
  ASSERT_TRUE(win::CloseHandle(out));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  EXPECT_FALSE(win::GetConsoleScreenBufferInfo(out, &info));
  EXPECT_EQ(console.OpenConsoleHandles(), 0);
}

}  // namespace
