/*
 * Feeds PlainText the console's text one flush at a time and compares the joined output. Line ends
 * are "\n", except in the last test, which uses "\r\n". The cases check that LF CR and CR LF each
 * give one line end even when split between calls, that a lone CR writes nothing, that bell and
 * backspace vanish, and that every other byte goes through the glyph function.
 */
#include "console/plain_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp437.h"

namespace {

std::string_view StandIn(unsigned char byte) {
  static std::string glyphs[256];
  glyphs[byte] = std::string(1, console::Cp437StandIn(byte));
  return glyphs[byte];
}

struct PlainCase {
  const char* name;
  std::vector<std::string> pieces;  // as the console's text arrives, a flush at a time
  std::string text;
};

class PlainTextTest : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainTextTest, EveryLineEndIsOneAndNoByteIsAControl) {
  console::PlainText plain("\n", StandIn);
  std::string text;
  for (const std::string& piece : GetParam().pieces) text += plain.Convert(piece);
  EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PlainTextTest,
    testing::Values(PlainCase{"MessageLineEnd", {"done!\n\r"}, "done!\n"},
                    PlainCase{"BlankLine", {"\r\n"}, "\n"},
                    PlainCase{"LineEndThenBlankLine", {"a\n\r", "\r\n", "b\n\r"}, "a\n\nb\n"},
                    PlainCase{"LineEndSplitBetweenFlushes", {"a\n", "\rb\n\r"}, "a\nb\n"},
                    PlainCase{
                        "LineEndInsideAMessage", {"for,\r\naborting!\n\r"}, "for,\naborting!\n"},
                    PlainCase{"TwoLineFeeds", {"a\n\n"}, "a\n\n"},
                    PlainCase{"LoneCarriageReturn", {"a\rb"}, "ab"},
                    PlainCase{"BellAndBackspaceDropped", {"a\a\bb"}, "ab"},
                    PlainCase{"GlyphsNotControls", {std::string("\xFE \x1b[2J", 6)}, "# <[2J"}),
    [](const testing::TestParamInfo<PlainCase>& param) { return std::string(param.param.name); });

TEST(PlainTextLineEndTest, WindowsEndsLinesWithCrLf) {
  console::PlainText plain("\r\n", StandIn);
  // "\n\r" and "\r\n" are one line end each, so "a" is followed by two CR LFs, and "b\n\r" by one
  // more.
  EXPECT_EQ(plain.Convert("a\n\r\r\nb\n\r"), "a\r\n\r\nb\r\n");
}

}  // namespace
