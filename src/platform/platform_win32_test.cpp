// The console calls through the platform's Api into kernel32, on the
// console the tests run in: the records and the values passed by value must
// arrive as Windows lays them out, at the build's width (a calling-convention
// or layout mistake shows in the 32-bit build). They need a real console, so
// they run apart from the other unit tests, in a terminal.
#include <gtest/gtest.h>

#include <string>

#include "win/win_api.h"

namespace {

// Each test gets the console's output and input buffers, opened in SetUp and closed in TearDown;
// SetUp stops the test, with the system's error, without a console or where the buffer is under 20
// columns by 5 rows.
class PlatformConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    out = Open("CONOUT$");
    in = Open("CONIN$");
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(win::GetConsoleScreenBufferInfo(out, &info))
        << "needs a console; error " << win::GetLastError();
    ASSERT_GE(info.dwSize.X, 20);
    ASSERT_GE(info.dwSize.Y, 5);
  }
  void TearDown() override {
    win::CloseHandle(in);
    win::CloseHandle(out);
  }

  // Opens an existing console buffer through win::, the call under test, for reading and writing,
  // shared both ways.
  static HANDLE Open(const char* name) {
    return win::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // Text must fit the 64 cells; the region asked for spans exactly the text, so "abc" at x 2 asks
  // for columns 2 to 4, and the region Windows writes back must be the same, showing nothing was
  // clipped.
  void Paint(const std::string& text, SHORT x, SHORT y, WORD attributes) {
    CHAR_INFO cells[64] = {};
    for (std::size_t i = 0; i < text.size(); ++i) {
      cells[i].Char.AsciiChar = text[i];
      cells[i].Attributes = attributes;
    }
    const auto n = static_cast<SHORT>(text.size());
    SMALL_RECT region{x, y, static_cast<SHORT>(x + n - 1), y};
    ASSERT_TRUE(win::WriteConsoleOutputA(out, cells, COORD{n, 1}, COORD{0, 0}, &region));
    EXPECT_EQ(region.Left, x);
    EXPECT_EQ(region.Right, x + n - 1);
  }

  std::string Row(SHORT y, SHORT length) {
    std::string text(static_cast<std::size_t>(length), '\0');
    DWORD read = 0;
    // Read straight from kernel32 rather than through win::, so what is checked does not rest on
    // the Api under test.
    EXPECT_TRUE(::ReadConsoleOutputCharacterA(out, text.data(), static_cast<DWORD>(length),
                                              COORD{0, y}, &read));
    text.resize(read);
    return text;
  }

  WORD Attribute(SHORT x, SHORT y) {
    WORD attribute = 0;
    DWORD read = 0;
    EXPECT_TRUE(::ReadConsoleOutputAttribute(out, &attribute, 1, COORD{x, y}, &read));
    return attribute;
  }

  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  CONSOLE_SCREEN_BUFFER_INFO info{};
};

TEST_F(PlatformConsoleTest, CellsLandWhereTheRegionSaysInTheirAttributes) {
  // The first six columns of row 1 must read two blanks, abc and a blank, and the first and last
  // painted cells carry 0x1E.
  Paint("abc", 2, 1, 0x1E);
  EXPECT_EQ(Row(1, 6), "  abc ");
  EXPECT_EQ(Attribute(2, 1), 0x1E);
  EXPECT_EQ(Attribute(4, 1), 0x1E);
}

TEST_F(PlatformConsoleTest, TheCursorMovesToTheCoordinateGivenByValue) {
  // COORD is passed by value; a layout mistake would land the cursor elsewhere, and the buffer's
  // width must not change.
  ASSERT_TRUE(win::SetConsoleCursorPosition(out, COORD{5, 3}));
  CONSOLE_SCREEN_BUFFER_INFO now{};
  ASSERT_TRUE(win::GetConsoleScreenBufferInfo(out, &now));
  EXPECT_EQ(now.dwCursorPosition.X, 5);
  EXPECT_EQ(now.dwCursorPosition.Y, 3);
  EXPECT_EQ(now.dwSize.X, info.dwSize.X);
}

TEST_F(PlatformConsoleTest, RowsBelowTheTopMovedOntoItScrollTheWindow) {
  const auto bottom = static_cast<SHORT>(info.dwSize.Y - 1);
  const auto right = static_cast<SHORT>(info.dwSize.X - 1);
  // Each row reads "row" and its number modulo 10, so rows stay four characters on a tall buffer.
  for (SHORT y = 0; y <= bottom; ++y) Paint("row" + std::to_string(y % 10), 0, y, 0x07);
  CHAR_INFO fill{};
  fill.Char.AsciiChar = ' ';
  fill.Attributes = 0x4E;
  const SMALL_RECT below{0, 1, right, bottom};
  // Moving rows 1 to bottom up onto row 0: with 5 rows, row 0 then reads row1, row 3 reads row4,
  // and the emptied bottom row is filled with blanks in 0x4E.
  ASSERT_TRUE(win::ScrollConsoleScreenBufferA(out, &below, nullptr, COORD{0, 0}, &fill))
      << win::GetLastError();
  EXPECT_EQ(Row(0, 4), "row1");
  EXPECT_EQ(Row(static_cast<SHORT>(bottom - 1), 4), "row" + std::to_string(bottom % 10));
  EXPECT_EQ(Row(bottom, 4), "    ");
  EXPECT_EQ(Attribute(0, bottom), 0x4E);
}

TEST_F(PlatformConsoleTest, KeyRecordsArriveWithEveryFieldTheKeyReaderReads) {
  // Mode 0 turns off line input and echo, and the flush empties the buffer, so the one record
  // written below is the one read back.
  ASSERT_TRUE(win::SetConsoleMode(in, 0));
  DWORD mode = 0xFFFF;
  ASSERT_TRUE(::GetConsoleMode(in, &mode));
  EXPECT_EQ(mode, 0u);
  ASSERT_TRUE(::FlushConsoleInputBuffer(in));

  INPUT_RECORD sent{};
  sent.EventType = KEY_EVENT;
  sent.Event.KeyEvent.bKeyDown = TRUE;
  sent.Event.KeyEvent.wRepeatCount = 1;
  sent.Event.KeyEvent.wVirtualKeyCode = 0x41;
  sent.Event.KeyEvent.wVirtualScanCode = 0x1E;
  sent.Event.KeyEvent.uChar.AsciiChar = 'A';
  sent.Event.KeyEvent.dwControlKeyState = SHIFT_PRESSED | CAPSLOCK_ON;
  DWORD written = 0;
  ASSERT_TRUE(::WriteConsoleInputA(in, &sent, 1, &written));
  ASSERT_EQ(written, 1u);

  INPUT_RECORD got{};
  DWORD read = 0;
  ASSERT_TRUE(win::ReadConsoleInputA(in, &got, 1, &read));
  ASSERT_EQ(read, 1u);
  EXPECT_EQ(got.EventType, KEY_EVENT);
  EXPECT_TRUE(got.Event.KeyEvent.bKeyDown);
  EXPECT_EQ(got.Event.KeyEvent.wVirtualKeyCode, 0x41);
  EXPECT_EQ(got.Event.KeyEvent.uChar.AsciiChar, 'A');
  EXPECT_EQ(got.Event.KeyEvent.dwControlKeyState, SHIFT_PRESSED | CAPSLOCK_ON);
}

}  // namespace

namespace {

// Without a console, "CONIN$" gives INVALID_HANDLE_VALUE, which is also the
// process's own handle: a key wait that waited on it would wait for ever.
TEST(PlatformKeyWaitTest, WithoutAConsoleTheKeyWaitFailsAtOnce) {
  INPUT_RECORD record{};
  // Starts at 1 so the check below shows the failure cleared it.
  DWORD read = 1;
  EXPECT_FALSE(win::ReadConsoleInputA(INVALID_HANDLE_VALUE, &record, 1, &read));
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(read, 0u);
}

}  // namespace
