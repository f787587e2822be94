/*
 * Tests TerminalRenderer by the exact bytes it gathers. At puts it on a known row at column 0 and
 * drops the FreshRow bytes, and Paint writes text in one attribute on an 80-column screen. Each
 * Take is compared whole, so an expected string holds every move and colour change of one step.
 */
#include "console/terminal_render.h"

#include "fakes/terminal_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<CHAR_INFO> Cells(const std::string& text, WORD attr) {
  std::vector<CHAR_INFO> cells(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    cells[i].Char.AsciiChar = text[i];
    cells[i].Attributes = attr;
  }
  return cells;
}

void Paint(console::TerminalRenderer& r, int x, int y, const std::string& text, WORD attr) {
  const auto cells = Cells(text, attr);
  r.Cells(x, y, cells.data(), static_cast<int>(cells.size()), 80);
}

// On a row of its own, as the painter starts: the renderer knows which row
// the terminal's cursor is on, and that it is at the row's start.
console::TerminalRenderer At(int row, const console::TerminalCharset& charset, bool colors = true) {
  console::TerminalRenderer r(charset, colors);
  r.FreshRow(80, row);
  r.Take();
  return r;
}

TEST(TerminalRendererTest, StartsOnARowOfItsOwn) {
  console::TerminalRenderer r(console::Utf8Charset());
  r.FreshRow(5, 0);
  EXPECT_EQ(r.Take(), "     \r") << "a row's width of spaces, then back to its start";
}

TEST(TerminalRendererTest, MovesAlongTheRowAndSetsColorsOnlyWhenTheyChange) {
  auto r = At(23, console::Utf8Charset());
  Paint(r, 2, 23, "ab", 0x1E);
  // Attribute 0x1E gives foreground 90 + AnsiColor(6) = 93 and background 40 + AnsiColor(1) = 44.
  // The colours are still unknown, so the sequence starts with 0.
  EXPECT_EQ(r.Take(), "\x1b[2C\x1b[0;93;44mab") << "yellow on blue, from scratch";
  Paint(r, 4, 23, "cd", 0x1E);
  EXPECT_EQ(r.Take(), "cd") << "already there, already in colour";
  Paint(r, 6, 23, "e", 0x1A);
  EXPECT_EQ(r.Take(), "\x1b[92me") << "only the foreground changed";
  Paint(r, 7, 23, "f", 0x4A);
  EXPECT_EQ(r.Take(), "\x1b[41mf") << "only the background changed";
  Paint(r, 8, 23, "g", 0x87);
  // For 0x87 the foreground is 30 + AnsiColor(7) = 37 and the background 100 + AnsiColor(0) = 100,
  // both changed from 92 and 41.
  EXPECT_EQ(r.Take(), "\x1b[37;100mg") << "bit 7 is a bright background";
  struct Move {
    int x;
    const char* bytes;
  };
  // The moves start from column 9. Column 0 takes a CR, going back three columns takes three
  // backspaces, and going back eighteen takes a CR and then a move forward.
  for (const Move& m : {Move{0, "\r"}, Move{0, ""}, Move{3, "\x1b[3C"}, Move{4, "\x1b[C"},
                        Move{1, "\b\b\b"}, Move{20, "\x1b[19C"}, Move{2, "\r\x1b[2C"}}) {
    r.MoveCursor(m.x, 23);
    EXPECT_EQ(r.Take(), m.bytes) << "to column " << m.x;
  }
}

TEST(TerminalRendererTest, GoesDownBlankingEachRowAndNeverUp) {
  auto r = At(20, console::Utf8Charset());
  // Row 19 is above the cursor's row 20, so MoveCursor does nothing and Cells finds the cursor
  // elsewhere.
  Paint(r, 0, 19, "above", 0x07);
  EXPECT_EQ(r.Take(), "") << "no move goes up";
  Paint(r, 0, 20, "x", 0x07);
  r.Take();
  r.MoveCursor(4, 22);
  // The first step down starts with a CR, since the cursor is at column 1, and it sets the default
  // colours once. The second step needs neither.
  EXPECT_EQ(r.Take(), "\r\n\x1b[39;49m\x1b[2K\n\x1b[2K\x1b[4C")
      << "the rows below may hold the shell's text";
}

TEST(TerminalRendererTest, BytesBecomeGlyphsNeverControls) {
  auto utf8 = At(0, console::Utf8Charset());
  Paint(utf8, 0, 0, std::string("\xFE\x1b[2J\x07\x00", 7), 0x07);
  const std::string shown = utf8.Take();
  EXPECT_EQ(shown, "\x1b[0;37;40m\xE2\x96\xA0\xE2\x86\x90[2J\xE2\x80\xA2 ");
  EXPECT_TRUE(fakes::OnlyRendererSequences(shown));

  const console::TerminalCharset ascii = console::AsciiCharset();
  auto plain = At(0, ascii);
  Paint(plain, 0, 0, std::string("a\x1b\xFE\x82\x00", 5), 0x07);
  EXPECT_EQ(plain.Take(), "\x1b[0;37;40ma<#e ") << "stand-ins that read well";
}

TEST(TerminalRendererTest, RowsBlankedOnBlackTakeTheTerminalsOwnColors) {
  auto r = At(24, console::Utf8Charset());
  Paint(r, 0, 24, "a", 0x0F);
  EXPECT_EQ(r.Take(), "\x1b[0;97;40ma") << "white text stays on black, readable";
  // After "a" the cursor is at column 1, hence the CR. Fill 0x0F has a black background, so 39;49
  // follows.
  r.ScrollUp(24, 0x0F);
  EXPECT_EQ(r.Take(), "\r\n\x1b[39;49m\x1b[2K") << "the row scrolled in is the user's";
  Paint(r, 0, 24, "b", 0x0F);
  EXPECT_EQ(r.Take(), "\x1b[97;40mb");
  // Background 1 is not black, so the fill keeps 97 and changes only the background, to 44.
  r.ScrollUp(24, 0x1F);
  EXPECT_EQ(r.Take(), "\r\n\x1b[44m\x1b[2K") << "a coloured blank stays coloured";
}

TEST(TerminalRendererTest, WithoutColorsTheLayoutIsTheSame) {
  auto r = At(24, console::Utf8Charset(), false);
  Paint(r, 2, 24, "ab", 0x1E);
  r.ScrollUp(24, 0x4F);
  // Without colours, SetColors and ResetColors send nothing, and the moves stay the same.
  r.ResetColors();
  EXPECT_EQ(r.Take(), "\x1b[2Cab\r\n\x1b[2K");
}

TEST(TerminalRendererTest, ScrollsWithTheTerminalsOwnLineFeed) {
  auto r = At(24, console::Utf8Charset());
  r.ScrollUp(24, 0x4F);
  EXPECT_EQ(r.Take(), "\n\x1b[0;97;41m\x1b[2K");
}

TEST(TerminalRendererTest, AfterTheLastColumnTheNextMoveStartsFromTheRowsStart) {
  auto r = At(3, console::Utf8Charset());
  // Column 80 reaches the width, so the column becomes unknown and the next move begins with a CR.
  Paint(r, 78, 3, "xy", 0x07);
  EXPECT_EQ(r.Take(), "\x1b[78C\x1b[0;37;40mxy");
  r.ScrollUp(3, 0x07);
  EXPECT_EQ(r.Take(), "\r\n\x1b[39;49m\x1b[2K") << "terminals disagree on a pending wrap's column";
  Paint(r, 0, 3, "z", 0x07);
  EXPECT_EQ(r.Take(), "\x1b[37;40mz");
}

TEST(TerminalRendererTest, AfterAStopNothingIsPaintedUntilARowOfItsOwn) {
  auto r = At(3, console::Utf8Charset());
  // Forget makes the row unknown, so Cells and ScrollUp send nothing.
  r.Forget();
  Paint(r, 0, 3, "q", 0x07);
  r.ScrollUp(3, 0x07);
  EXPECT_EQ(r.Take(), "") << "the shell wrote meanwhile: where the cursor is, is unknown";
  r.FreshRow(4, 3);
  Paint(r, 0, 3, "q", 0x07);
  EXPECT_EQ(r.Take(), "    \r\x1b[0;37;40mq");
  // The colours are still known, so only the move is sent: a CR, then two columns on.
  r.ForgetColumn(3);
  Paint(r, 2, 3, "r", 0x07);
  EXPECT_EQ(r.Take(), "\r\x1b[2Cr") << "a resize keeps the row, not always the column";
}

}  // namespace

namespace {

// Checks the fake checker itself: it accepts a mix of the renderer's own sequences and rejects
// each listed string, every one holding something outside that list.
TEST(TerminalBytesTest, TellsOurSequencesFromControls) {
  EXPECT_TRUE(
      fakes::OnlyRendererSequences("   \r\x1b[4Cab\b\x1b[C\x1b[0;97;41m\x1b[2K\r\n\a\xE2\x96\xA0"));
  for (const char* bad : {"\x1b]0;title\a", "\x1b[2J", "\x1b[3;4H", "\x1b[6n", "\x1b[c",
                          "\x1b"
                          "c",
                          "a\tb", "\x7f",
                          "\xC2\x9B"
                          "1m",
                          "\xE2\x96", "\x9b"}) {
    EXPECT_FALSE(fakes::OnlyRendererSequences(bad)) << bad;
  }
}

}  // namespace
