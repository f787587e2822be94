/*
 * Checks that Cp437Byte undoes Cp437Glyph for the upper half of the code page. For each charset,
 * it checks that every glyph passes ExpectOneHarmlessCellEach and samples a few entries.
 */
#include "console/terminal_charset.h"

#include <gtest/gtest.h>

#include "console/cp437.h"
#include "fakes/terminal_bytes.h"

namespace {

// Each code-page byte must take one cell and act on nothing.
void ExpectOneHarmlessCellEach(const console::TerminalCharset& charset, bool utf8) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::string& shown = charset.glyphs[byte];
    EXPECT_FALSE(shown.empty()) << byte;
    EXPECT_TRUE(fakes::OnlyRendererSequences(shown, utf8)) << byte;
    if (!utf8) {
      // Without UTF-8, each byte is one character, so only a one-byte glyph fills exactly one
      // cell.
      EXPECT_EQ(shown.size(), 1u) << byte;
    }
  }
}

TEST(TerminalCharsetTest, EveryGlyphOfTheCodePageComesBackToItsByte) {
  // Only bytes from 0x80 up are checked here. The two calls after the loop show that Cp437Byte
  // returns nothing for a glyph outside the code page and for "a".
  for (unsigned byte = 0x80; byte < 256; ++byte) {
    EXPECT_EQ(console::Cp437Byte(console::Cp437Glyph(static_cast<unsigned char>(byte))), byte);
  }
  EXPECT_FALSE(console::Cp437Byte("\xE2\x82\xAC").has_value()) << "the euro sign has no place";
  EXPECT_FALSE(console::Cp437Byte("a").has_value());
}

TEST(TerminalCharsetTest, Utf8ShowsEveryGlyph) {
  const console::TerminalCharset& utf8 = console::Utf8Charset();
  EXPECT_EQ(utf8.glyphs[0xFE], "\xE2\x96\xA0");
  EXPECT_EQ(utf8.glyphs['A'], "A");
  EXPECT_TRUE(utf8.utf8Input);
  ExpectOneHarmlessCellEach(utf8, true);
}

TEST(TerminalCharsetTest, AsciiShowsStandInsThatReadWell) {
  const console::TerminalCharset ascii = console::AsciiCharset();
  EXPECT_EQ(ascii.glyphs[0xFE], "#");  // ■
  EXPECT_EQ(ascii.glyphs[0x82], "e");  // é
  EXPECT_EQ(ascii.glyphs[0xC4], "-");  // ─
  EXPECT_EQ(ascii.glyphs[0xB3], "|");  // │
  EXPECT_EQ(ascii.glyphs[0xDA], "+");  // ┌
  EXPECT_EQ(ascii.glyphs[0x1B], "<");  // ←, not an escape
  EXPECT_TRUE(ascii.utf8Input) << "what an ASCII terminal sends beyond it is likeliest UTF-8";
  ExpectOneHarmlessCellEach(ascii, false);
}

TEST(TerminalCharsetTest, ASingleByteSetShowsWhatItHasAndReadsItsBytes) {
  const console::TerminalCharset latin1 = fakes::Latin1Charset();
  EXPECT_EQ(latin1.glyphs[0x82], "\xE9");  // é
  EXPECT_EQ(latin1.glyphs[0x9C], "\xA3");  // £
  EXPECT_EQ(latin1.glyphs[0xFE], "#") << "no ■ in ISO-8859-1";
  EXPECT_EQ(latin1.glyphs[0xFF], "\xA0");  // no-break space
  EXPECT_FALSE(latin1.utf8Input);
  EXPECT_EQ(latin1.inputCp437[0xE9 - 0x80], 0x82);  // é
  // inputCp437 is indexed from 0x80, so the terminal byte minus 0x80 picks its entry.
  EXPECT_EQ(latin1.inputCp437[0xA9 - 0x80], '?');   // ©, which code page 437 lacks
  ExpectOneHarmlessCellEach(latin1, false);
}

}  // namespace
