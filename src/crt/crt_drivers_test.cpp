/*
 * Tests the console text driver that the standard Input and Output files are bound to: start-up,
 * painting at the cursor, line ends, wrapping and scrolling, control bytes, how writes are
 * flushed, closing, the fallbacks when there is no console or no screen buffer, and the line
 * reader's editing and echo. Each fixture builds a 20 by 5 in-memory console and opens a session
 * over it. Tests write through rtl::Write and then check the console's cells, cursor, call log and
 * captured echo.
 */
#include "crt/crt_drivers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crt/crt_state.h"
#include "platform/conventions.h"
#include "rtl/io_result.h"
#include "support/console_session.h"
#include "support/output_capture.h"
#include "fakes/memory_console.h"

namespace {

using Call = fakes::MemoryConsole::Call;

class ConsoleDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    // The session's start-up must leave no I/O error pending. The attribute 0x1E differs from the
    // console's own 0x07, so a cell the driver painted can be told from an untouched one.
    ASSERT_EQ(rtl::IOResult(), 0);
    crt::CurrentAttr = 0x1E;
  }

  void Print(const std::string& text) { rtl::Write(rtl::Output, text); }
  void At(SHORT x, SHORT y) { console.SetCursor(COORD{x, y}); }
  std::pair<int, int> Cursor() const { return {console.Cursor().X, console.Cursor().Y}; }
  // rfind with position 0 is a starts-with test, so "Scroll" matches every logged call whose text
  // begins with it.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> calls;
    for (const auto& call : console.CallLog()) {
      if (call.rfind(prefix, 0) == 0) calls.push_back(call);
    }
    return calls;
  }

  // Twenty columns and five rows give the window right edge 19 and bottom edge 4.
  fakes::MemoryConsole console{20, 5, 0x07};
  // Declared after the console, so the session is built after it and destroyed before it.
  testing_support::ConsoleSession session{console, true};
};

TEST_F(ConsoleDriverTest, StartUpBindsBothStandardFilesToTheConsole) {
  EXPECT_EQ(rtl::Input.Mode, rtl::fmInput);
  EXPECT_EQ(rtl::Output.Mode, rtl::fmOutput);
  EXPECT_EQ(rtl::Output.Flags & rtl::tfCRLF, rtl::tfCRLF);
  EXPECT_EQ(console.ConsoleModes().at(fakes::MemoryConsole::InputHandle), 0u);
  EXPECT_EQ(console.ConsoleModes().at(fakes::MemoryConsole::OutputHandle), 0u);
  ASSERT_EQ(console.CtrlHandlers().size(), 1u);
  EXPECT_EQ(console.CtrlHandlers()[0], &crt::BreakHandler);
  EXPECT_EQ(crt::WindowRight, 19);
  EXPECT_EQ(crt::WindowBottom, 4);
}

TEST_F(ConsoleDriverTest, PaintsAtTheCursorInTheCurrentAttribute) {
  At(5, 2);
  Print("abc");
  // The five blanks before "abc" are the untouched cells to the left of column 5.
  EXPECT_EQ(console.RowText(2), "     abc");
  for (int x = 5; x <= 7; ++x) EXPECT_EQ(console.Cell(x, 2).Attributes, 0x1E);
  // Only cells that were written take the current attribute; column 4 keeps the console's 0x07.
  EXPECT_EQ(console.Cell(4, 2).Attributes, 0x07);
  // Column 8 is the start column 5 plus the 3 characters written.
  EXPECT_EQ(Cursor(), std::make_pair(8, 2));
}

TEST_F(ConsoleDriverTest, LineEndsInEitherOrderGoToTheNextRowStart) {
  At(5, 1);
  Print("\n\r");
  // Either order ends at column 0 of the next row, so the pair never produces a blank line.
  EXPECT_EQ(Cursor(), std::make_pair(0, 2));
  At(5, 1);
  Print("\r\n");
  EXPECT_EQ(Cursor(), std::make_pair(0, 2));
}

TEST_F(ConsoleDriverTest, LastColumnWrapsAndOnTheLastRowScrolls) {
  At(19, 1);
  Print("x");
  EXPECT_EQ(console.Cell(19, 1).Char.AsciiChar, 'x');
  // Writing at column 19, the right edge, wraps the cursor to the start of the next row.
  EXPECT_EQ(Cursor(), std::make_pair(0, 2));

  At(0, 0);
  Print("top");
  At(19, 4);
  Print("y");
  // A character in the corner of the bottom row scrolls the whole buffer up one row. The 'y' moves
  // to row 3, and the 'x' from row 1 ends up on row 0, which is why "top" is lost.
  EXPECT_EQ(console.Cell(19, 3).Char.AsciiChar, 'y') << "the row moved up";
  EXPECT_EQ(console.RowText(0), std::string(19, ' ') + "x") << "the top row is gone";
  EXPECT_EQ(Cursor(), std::make_pair(0, 4));
}

// The scroll as Windows takes it, and on a console that refuses it, as
// Wine's does, so that the driver makes the equivalent call.
class ScrollTest : public ConsoleDriverTest, public testing::WithParamInterface<bool> {};

TEST_P(ScrollTest, LineFeedOnTheBottomRowScrollsInABlankRow) {
  const bool refused = GetParam();
  if (refused) console.RefuseScrollsOutsideTheBuffer();
  At(0, 0);
  Print("top");
  At(0, 4);
  Print("bottom");
  // The new blank row takes the attribute in force when the scroll happens, not the one used when
  // the text was written.
  crt::CurrentAttr = 0x4E;
  Print("\n");
  EXPECT_EQ(console.RowText(0), "") << "the top row is gone";
  EXPECT_EQ(console.RowText(3), "bottom");
  EXPECT_EQ(console.RowText(4), "");
  for (int x = 0; x < 20; ++x) EXPECT_EQ(console.Cell(x, 4).Attributes, 0x4E);
  // A bare line feed keeps the column, so the cursor stays at 6, just after "bottom".
  EXPECT_EQ(Cursor(), std::make_pair(6, 4));
  // When the console refuses the first scroll, the driver makes a second scroll call.
  EXPECT_EQ(Calls("Scroll").size(), refused ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Consoles, ScrollTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "RefusingAboveTheBuffer" : "AsWindows";
                         });

TEST_F(ConsoleDriverTest, BackspaceMovesLeftButNeverErasesOrPassesTheEdge) {
  At(0, 1);
  Print("\b");
  EXPECT_EQ(Cursor(), std::make_pair(0, 1));
  // The backspace moves the cursor onto 'b' but leaves the 'b' visible; the next character then
  // overwrites it.
  Print("ab\b");
  EXPECT_EQ(console.RowText(1), "ab");
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  Print("c");
  EXPECT_EQ(console.RowText(1), "ac");
}

TEST_F(ConsoleDriverTest, BellSoundsAndPaintsNothing) {
  At(0, 0);
  Print("a\ab");
  EXPECT_EQ(console.RowText(0), "ab");
  // The bell takes no cell, so 'b' lands right after 'a'. Exactly one pair is recorded.
  EXPECT_EQ(console.Beeps(), (std::vector<std::pair<DWORD, DWORD>>{{3000, 100}}));
}

TEST_F(ConsoleDriverTest, OtherControlBytesArePaintedAsCells) {
  At(0, 0);
  Print(
      "a\tb\x1b"
      "c");
  EXPECT_EQ(console.RowText(0),
            "a\tb\x1b"
            "c");
  // The tab and the escape byte take one cell each, so five bytes leave the cursor at column 5.
  EXPECT_EQ(Cursor(), std::make_pair(5, 0));
}

// The console unit's contract, not an accident: every flush asks the
// console for the column and the row separately and moves the cursor once.
TEST_F(ConsoleDriverTest, LongWriteArrivesInTwoFlushesPaintedInRunsOf64) {
  // At 250 columns, 200 characters fit on one row, so no wrap adds calls. Print reaches this
  // console because its session is opened after the fixture's.
  fakes::MemoryConsole wide{250, 3, 0x07};
  const testing_support::ConsoleSession wideSession(wide, true);
  // Calls logged before the write are skipped, so only the write's own flushes are compared.
  const auto before = wide.CallLog().size();
  Print(std::string(200, 'w'));
  std::vector<std::string> calls(wide.CallLog().begin() + static_cast<long>(before),
                                 wide.CallLog().end());
  const std::vector<std::string> flush128 = {"GetConsoleScreenBufferInfo",
                                             "GetConsoleScreenBufferInfo", "WriteConsoleOutputA 64",
                                             "WriteConsoleOutputA 64", "SetConsoleCursorPosition"};
  const std::vector<std::string> flush72 = {"GetConsoleScreenBufferInfo",
                                            "GetConsoleScreenBufferInfo", "WriteConsoleOutputA 64",
                                            "WriteConsoleOutputA 8", "SetConsoleCursorPosition"};
  // The 200 bytes arrive as 128 and then 72. Each flush is painted in runs of at most 64 cells:
  // 64+64 for the first and 64+8 for the second.
  std::vector<std::string> expected = flush128;
  expected.insert(expected.end(), flush72.begin(), flush72.end());
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(wide.RowText(0), std::string(200, 'w'));
}

TEST_F(ConsoleDriverTest, EmptyFlushKeepsTheCursor) {
  At(7, 3);
  // An empty write still flushes, but it does not move the cursor.
  Print("");
  EXPECT_EQ(Cursor(), std::make_pair(7, 3));
}

TEST_F(ConsoleDriverTest, CloseReleasesBothHandles) {
  rtl::Close(rtl::Output);
  rtl::Close(rtl::Input);
  // Both handles are released, so none remains open.
  EXPECT_EQ(console.OpenConsoleHandles(), 0);
  EXPECT_EQ(rtl::Output.Mode, rtl::fmClosed);
  EXPECT_EQ(rtl::Output.Handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(rtl::Output.FlushFunc, nullptr);
}

TEST(ConsoleDriverStartTest, WithoutAConsoleTheMessagesGoToStandardOutput) {
  fakes::MemoryConsole console{20, 5};
  console.FailEvery(Call::OpenConsole, ERROR_INVALID_HANDLE);
  const testing_support::ConsoleSession session(console, true);
  // Start-up swallows the console failure, so the later writes still report no error.
  EXPECT_EQ(rtl::IOResult(), 0) << "the console's failure must not reach the file operations";
  rtl::Write(rtl::Output, "still said");
  EXPECT_EQ(console.StdOutText(), "still said");
}

// A dumb terminal: a console that shows text but has no screen buffer.
TEST(ConsoleDriverStartTest, AConsoleThatCannotBePaintedOnShowsThePlainText) {
  fakes::MemoryConsole console{20, 5};
  console.FailEvery(Call::GetConsoleScreenBufferInfo, ERROR_NOT_SUPPORTED);
  const testing_support::ConsoleSession session(console, true);
  EXPECT_EQ(rtl::IOResult(), 0) << "the console's failure must not reach the file operations";
  rtl::Write(rtl::Output, "still said");
  rtl::WriteLn(rtl::Output);
  // The screen buffer cannot be queried, so the text and the line end reach the console unpainted,
  // and nothing goes to standard output.
  EXPECT_EQ(console.ConsoleText(), "still said" + std::string(platform::PlainLineEnd()));
  EXPECT_EQ(console.StdOutText(), "");
  rtl::Close(rtl::Output);
  // The one handle left open belongs to Input, which is still open.
  EXPECT_EQ(console.OpenConsoleHandles(), 1) << "closing the text releases the console's output";
}

class LineReaderTest : public ConsoleDriverTest {
 protected:
  // Echo is captured only while the line is read. The result is the buffer between BufPtr and
  // BufEnd.
  std::string ReadLine() {
    testing_support::OutputCapture echo;
    crt::ConsoleReadLine(rtl::Input);
    echoed = echo.Pieces();
    return std::string(rtl::Input.BufPtr, rtl::Input.BufEnd);
  }
  void Type(const std::string& text) {
    for (const char c : text) {
      if (c == '\b') {
        console.QueueKey(0x08, 0x08);
      } else if (c == '\r') {
        console.QueueKey(0x0D, 0x0D);
      } else {
        // Backspace and carriage return queue their own codes. Any other character is queued with
        // its upper-cased form as the virtual key, which matches the virtual key codes of letters.
        console.QueueKey(static_cast<WORD>(std::toupper(static_cast<unsigned char>(c))), c);
      }
    }
  }
  std::vector<testing_support::Piece> echoed;
};

TEST_F(LineReaderTest, EditsAndEchoesTheLine) {
  Type("ab\bc\r");
  EXPECT_EQ(ReadLine(), "ac\r\n");
  std::vector<std::string> echo;
  for (const auto& piece : echoed) echo.push_back(piece.Text);
  // Backspace erases on screen by stepping back, writing a blank and stepping back again.
  EXPECT_EQ(echo, (std::vector<std::string>{"a", "b", "\b \b", "c", "\r\n"}));
}

TEST_F(LineReaderTest, FullBufferKeepsTheCarriageReturnButNoLineFeed) {
  Type(std::string(126, 'x') + "\r");
  // With 126 characters typed, the buffer has room for the carriage return only.
  EXPECT_EQ(ReadLine(), std::string(126, 'x') + "\r");
}

TEST_F(LineReaderTest, ExtendedKeysAreDroppedWhole) {
  Type("a");
  console.QueueKey(0x70, 0);  // F1
  Type("b\b\bz\r");
  // The two backspaces erase 'b' and then 'a', so only 'z' remains. F1 added nothing to the line.
  EXPECT_EQ(ReadLine(), "z\r\n");
  // The F1 scan code must not stay pending, or the next read would return it.
  EXPECT_EQ(crt::PendingScan, crt::NoScan);
}

TEST_F(LineReaderTest, BackspaceOnAnEmptyLineEchoesNothing) {
  Type("\b\r");
  EXPECT_EQ(ReadLine(), "\r\n");
  // On an empty line the backspace echoes nothing, so the line end is the only echo.
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0].Text, "\r\n");
}

}  // namespace
