/*
 * Checks DecodeKey and KeyDecoder against the bytes a terminal sends. A table of single inputs
 * gives, for each, the expected consumed count, whether a record comes, and its virtual-key code,
 * character and modifier state. Further tests compare the SS3 and CSI forms, one charset against
 * another, and one split of a stream into pieces against another. DecodeInPieces stands in for the
 * reader: it appends each piece to a buffer, takes keys until the decoder asks for more bytes, and
 * passes `final` only at the end. The last tests check that a sequence longer than MaxSequence is
 * dropped whole and that its rest is awaited only until a timeout.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"
#include "fakes/terminal_bytes.h"

namespace {

// Ctrl and Alt are the left-hand flags, since those are the flags the decoder is expected to set
// for a modifier it reads from the bytes.
constexpr DWORD Shift = SHIFT_PRESSED;
constexpr DWORD Ctrl = LEFT_CTRL_PRESSED;
constexpr DWORD Alt = LEFT_ALT_PRESSED;

// One row of the table: the input, whether the wait has run out, and the DecodedKey expected. vk,
// ascii and state are compared only when hasRecord is true, so rows without a record leave them
// zero. PrintTo makes a failure show the row's name rather than the struct's bytes.
struct KeyBytes {
  const char* name;
  std::string bytes;
  bool final;
  std::size_t consumed;
  bool hasRecord;
  WORD vk;
  char ascii;
  DWORD state;
  friend void PrintTo(const KeyBytes& c, std::ostream* os) { *os << c.name; }
};

class KeyDecoderTest : public testing::TestWithParam<KeyBytes> {};

// consumed is only an EXPECT, so a wrong count still lets hasRecord be reported; hasRecord is an
// ASSERT because rows without a record stop here. Every record must be a key-down KEY_EVENT.
TEST_P(KeyDecoderTest, DecodesLikeWindowsWould) {
  const KeyBytes& c = GetParam();
  const console::DecodedKey key = console::DecodeKey(c.bytes, c.final);
  EXPECT_EQ(key.consumed, c.consumed);
  ASSERT_EQ(key.hasRecord, c.hasRecord);
  if (!c.hasRecord) return;
  ASSERT_EQ(key.record.EventType, KEY_EVENT);
  const KEY_EVENT_RECORD& k = key.record.Event.KeyEvent;
  EXPECT_TRUE(k.bKeyDown);
  EXPECT_EQ(k.wVirtualKeyCode, c.vk);
  EXPECT_EQ(k.uChar.AsciiChar, c.ascii);
  EXPECT_EQ(k.dwControlKeyState, c.state);
}

// A std::string, so that `+` can join it to string literals, as in Esc + "[A".
const std::string Esc = "\x1b";

// A modifier parameter p stands for the flags p-1: Shift 1, Alt 2, Ctrl 4. So "1;5C" gives 4,
// Ctrl, and "1;8F" gives 7, all three. Rows with final false and consumed 0 cover the cases that
// wait, and the same bytes with final true cover the drop. An unknown sequence with a final byte
// becomes an Esc key and consumes up to that byte: "[99~rest" consumes 5.
INSTANTIATE_TEST_SUITE_P(
    Bytes, KeyDecoderTest,
    testing::Values(
        KeyBytes{"Letter", "a", false, 1, true, 0x41, 'a', 0},
        KeyBytes{"ShiftedLetter", "Q", false, 1, true, 0x51, 'Q', Shift},
        KeyBytes{"Digit", "7", false, 1, true, 0x37, '7', 0},
        KeyBytes{"ShiftedDigit", "@", false, 1, true, 0x32, '@', Shift},
        KeyBytes{"Punctuation", "/", false, 1, true, 0xBF, '/', 0},
        KeyBytes{"ShiftedPunctuation", "\"", false, 1, true, 0xDE, '"', Shift},
        KeyBytes{"Space", " ", false, 1, true, 0x20, ' ', 0},
        KeyBytes{"Enter", "\r", false, 1, true, 0x0D, '\r', 0},
        KeyBytes{"Tab", "\t", false, 1, true, 0x09, '\t', 0},
        KeyBytes{"Delete127IsBackspace", "\x7f", false, 1, true, 0x08, 0x08, 0},
        KeyBytes{"Backspace8", "\x08", false, 1, true, 0x08, 0x08, 0},
        KeyBytes{"CtrlC", "\x03", false, 1, true, 0x43, 0x03, Ctrl},
        KeyBytes{"CtrlJ", "\n", false, 1, true, 0x4A, '\n', Ctrl},
        KeyBytes{"CtrlSpace", std::string(1, '\0'), false, 1, true, 0x20, 0, Ctrl},
        KeyBytes{"CtrlBackslash", "\x1c", false, 1, true, 0xDC, 0x1C, Ctrl},
        KeyBytes{"CtrlUnderscore", "\x1f", false, 1, true, 0xBD, 0x1F, Ctrl},
        KeyBytes{"LoneEscWaits", Esc, false, 0, false, 0, 0, 0},
        KeyBytes{"LoneEscAfterTheWait", Esc, true, 1, true, 0x1B, 0x1B, 0},
        KeyBytes{"AltLetter", Esc + "x", false, 2, true, 0x58, 'x', Alt},
        KeyBytes{"AltCtrlLetter", Esc + "\x01", false, 2, true, 0x41, 0x01, Alt | Ctrl},
        KeyBytes{"AltEsc", Esc + Esc, true, 2, true, 0x1B, 0x1B, Alt},
        KeyBytes{"Up", Esc + "[A", false, 3, true, 0x26, 0, 0},
        KeyBytes{"CtrlRight", Esc + "[1;5C", false, 6, true, 0x27, 0, Ctrl},
        KeyBytes{"ShiftAltCtrlEnd", Esc + "[1;8F", false, 6, true, 0x23, 0, Shift | Alt | Ctrl},
        KeyBytes{"HomeSs3", Esc + "OH", false, 3, true, 0x24, 0, 0},
        KeyBytes{"F1Ss3", Esc + "OP", false, 3, true, 0x70, 0, 0},
        KeyBytes{"ShiftF1Ss3", Esc + "O2P", false, 4, true, 0x70, 0, Shift},
        KeyBytes{"ShiftF1Ss3WithParameters", Esc + "O1;2P", false, 6, true, 0x70, 0, Shift},
        KeyBytes{"Ss3WaitsForItsFinal", Esc + "O1;5", false, 0, false, 0, 0, 0},
        KeyBytes{"Ss3CutShortByAKey", Esc + "O1;\x03", false, 4, false, 0, 0, 0},
        KeyBytes{"ShiftF2Csi", Esc + "[1;2Q", false, 6, true, 0x71, 0, Shift},
        KeyBytes{"F5", Esc + "[15~", false, 5, true, 0x74, 0, 0},
        KeyBytes{"F12Alt", Esc + "[24;3~", false, 7, true, 0x7B, 0, Alt},
        KeyBytes{"Insert", Esc + "[2~", false, 4, true, 0x2D, 0, 0},
        KeyBytes{"DeleteCtrl", Esc + "[3;5~", false, 6, true, 0x2E, 0, Ctrl},
        KeyBytes{"PageUp", Esc + "[5~", false, 4, true, 0x21, 0, 0},
        KeyBytes{"PageDown", Esc + "[6~", false, 4, true, 0x22, 0, 0},
        KeyBytes{"HomeTilde", Esc + "[1~", false, 4, true, 0x24, 0, 0},
        KeyBytes{"EndTilde", Esc + "[4~", false, 4, true, 0x23, 0, 0},
        KeyBytes{"LinuxF3", Esc + "[[C", false, 4, true, 0x72, 0, 0},
        KeyBytes{"LinuxFormCutShortByAKey", Esc + "[[\x03", false, 3, false, 0, 0, 0},
        KeyBytes{"ShiftTab", Esc + "[Z", false, 3, true, 0x09, '\t', Shift},
        KeyBytes{"AltUpWithTwoEscapes", Esc + Esc + "[A", false, 4, true, 0x26, 0, Alt},
        KeyBytes{"UnfinishedSequenceWaits", Esc + "[1;5", false, 0, false, 0, 0, 0},
        KeyBytes{"UnfinishedSequenceDroppedWhole", Esc + "[1;5", true, 5, false, 0, 0, 0},
        // Keys that terminals send in forms of their own.
        KeyBytes{"XtermMenuKeyIsLinuxShiftF6", Esc + "[29~", false, 5, true, 0x75, 0, Shift},
        KeyBytes{"LinuxShiftF3", Esc + "[25~", false, 5, true, 0x72, 0, Shift},
        KeyBytes{"LinuxShiftF10", Esc + "[34~", false, 5, true, 0x79, 0, Shift},
        KeyBytes{"RxvtShiftUp", Esc + "[a", false, 3, true, 0x26, 0, Shift},
        KeyBytes{"RxvtCtrlLeft", Esc + "Od", false, 3, true, 0x25, 0, Ctrl},
        KeyBytes{"RxvtCtrlF1", Esc + "[11^", false, 5, true, 0x70, 0, Ctrl},
        KeyBytes{"RxvtShiftInsert", Esc + "[2$", false, 4, true, 0x2D, 0, Shift},
        KeyBytes{"RxvtShiftHome", Esc + "[7$", false, 4, true, 0x24, 0, Shift},
        KeyBytes{"RxvtCtrlShiftDelete", Esc + "[3@", false, 4, true, 0x2E, 0, Ctrl | Shift},
        KeyBytes{"KeypadMiddleXterm", Esc + "[E", false, 3, true, 0x65, 0, Shift},
        KeyBytes{"KeypadMiddleLinux", Esc + "[G", false, 3, true, 0x65, 0, Shift},
        KeyBytes{"KeypadSevenApplicationMode", Esc + "Ow", false, 3, true, 0x67, '7', 0},
        KeyBytes{"KeypadEnterApplicationMode", Esc + "OM", false, 3, true, 0x0D, '\r', 0},
        KeyBytes{"AltBracketAfterTheWait", Esc + "[", true, 2, true, 0xDB, '[', Alt},
        KeyBytes{"IntroducerWaitsForMore", Esc + "[", false, 0, false, 0, 0, 0},
        KeyBytes{"UnknownSequenceIsAKeyToo", Esc + "[99~rest", false, 5, true, 0x1B, 0x1B, 0},
        KeyBytes{"SubParametersAreAKeyWhole", Esc + "[97:65;2u", false, 10, true, 0x1B, 0x1B, 0},
        KeyBytes{"UnknownSs3IsAKeyToo", Esc + "O~", false, 3, true, 0x1B, 0x1B, 0},
        KeyBytes{"PasteEndMarkerDropped", Esc + "[201~", false, 6, false, 0, 0, 0},
        KeyBytes{"BracketedPasteMarkerDropped", Esc + "[200~", false, 6, false, 0, 0, 0},
        KeyBytes{"PrivateSequenceDropped", Esc + "[?1;2c", false, 7, false, 0, 0, 0},
        KeyBytes{"LateCursorReportDropped", Esc + "[24;80R", false, 8, false, 0, 0, 0},
        KeyBytes{"ControlByteEndsASequence", Esc + "[1\x03", false, 3, false, 0, 0, 0},
        KeyBytes{"X10MouseReportDropped", Esc + "[M !!", false, 6, false, 0, 0, 0},
        // Beyond ASCII: the code-page byte, typed by the key of its look-alike.
        KeyBytes{"TwoByteLetter", "\xC3\xA9x", false, 2, true, 0x45, '\x82', 0},             // é
        KeyBytes{"CapitalLetterNeedsNoShift", "\xC3\x89", false, 2, true, 0x45, '\x90', 0},  // É
        KeyBytes{"SharpS", "\xC3\x9F", false, 2, true, 0x53, '\xE1', 0},                     // ß
        KeyBytes{"PoundSign", "\xC2\xA3", false, 2, true, 0x4C, '\x9C', 0},                  // £
        KeyBytes{"ThreeByteSymbol", "\xE2\x96\xA0", false, 3, true, 0x33, '\xFE', Shift},    // ■
        KeyBytes{"OutsideTheCodePage", "\xE2\x82\xAC", false, 3, true, 0xBF, '?', Shift},    // €
        KeyBytes{"FourByteEmoji", "\xF0\x9F\x98\x80", false, 4, true, 0xBF, '?', Shift},
        KeyBytes{"AltLetterBeyondAscii", Esc + "\xC3\xA4", false, 3, true, 0x41, '\x84', Alt},
        KeyBytes{"Utf8Waits", "\xE2\x82", false, 0, false, 0, 0, 0},
        KeyBytes{"TruncatedUtf8DroppedAfterTheWait", "\xE2\x82", true, 2, false, 0, 0, 0},
        KeyBytes{"StrayContinuationDropped", "\x80z", false, 1, false, 0, 0, 0},
        KeyBytes{"InvalidLeadDropped", "\xC0\x80", false, 1, false, 0, 0, 0},
        KeyBytes{"BrokenSequenceDroppedUpToTheBreak", "\xE2\x82z", false, 2, false, 0, 0, 0},
        KeyBytes{"OverlongDropped", "\xE0\x80\xAF", false, 3, false, 0, 0, 0},
        KeyBytes{"SurrogateDropped", "\xED\xA0\x80", false, 3, false, 0, 0, 0},
        KeyBytes{"BeyondUnicodeDropped", "\xF4\x90\x80\x80", false, 4, false, 0, 0, 0}),
    testing_support::CaseName());

// For each of the finals P to S and each modifier 2 to 8, the SS3 form with parameters must decode
// as its CSI twin. Every modifier from 2 to 8 sets at least one flag, so the state is never 0.
TEST(KeyDecoderFormTest, ModifiedF1ToF4InTheSs3FormAreTheirCsiTwins) {
  for (const char final : {'P', 'Q', 'R', 'S'}) {
    for (int modifier = 2; modifier <= 8; ++modifier) {
      const std::string parameters = "1;" + std::to_string(modifier) + final;
      const auto ss3 = console::DecodeKey(Esc + "O" + parameters, false);
      const auto csi = console::DecodeKey(Esc + "[" + parameters, false);
      SCOPED_TRACE(parameters);
      // The 2 counts the ESC and the 'O': "1;5P" consumes 6.
      EXPECT_EQ(ss3.consumed, 2 + parameters.size()) << "the key ends at its final byte";
      ASSERT_TRUE(ss3.hasRecord && csi.hasRecord);
      // P to S map to consecutive codes from 0x70, so 'R' gives 0x72.
      EXPECT_EQ(ss3.record.Event.KeyEvent.wVirtualKeyCode, 0x70 + final - 'P');
      EXPECT_NE(ss3.record.Event.KeyEvent.dwControlKeyState, 0u);
      EXPECT_EQ(ss3.record.Event.KeyEvent.wVirtualKeyCode,
                csi.record.Event.KeyEvent.wVirtualKeyCode);
      EXPECT_EQ(ss3.record.Event.KeyEvent.dwControlKeyState,
                csi.record.Event.KeyEvent.dwControlKeyState);
    }
  }
}

// Decodes a stream the way the reader does: bytes arrive in pieces; a
// timeout (final) comes only when part of a key waits for its rest.
std::vector<std::string> DecodeInPieces(const std::string& stream, std::size_t piece) {
  std::vector<std::string> keys;
  std::string buffered;
  console::KeyDecoder decoder;
  // `final` is passed only when something waits to be settled: buffered bytes, or the rest of a
  // cut sequence that the decoder still awaits.
  const auto drain = [&](bool final) {
    for (;;) {
      const auto key = decoder.Next(buffered, final && (!buffered.empty() || decoder.AwaitsRest()));
      // Zero means the buffered bytes may still grow into a longer key, so the next piece is
      // needed; after a final call it means nothing is left.
      if (key.consumed == 0) return;
      EXPECT_LE(key.consumed, buffered.size());
      if (key.hasRecord) {
        const auto& k = key.record.Event.KeyEvent;
        // Each key becomes "type:vk:char:state", so that whole runs compare with == and a mismatch
        // prints in a readable form.
        keys.push_back(std::to_string(key.record.EventType) + ":" +
                       std::to_string(k.wVirtualKeyCode) + ":" +
                       std::to_string(static_cast<int>(k.uChar.AsciiChar)) + ":" +
                       std::to_string(k.dwControlKeyState));
      }
      // Consumed bytes come off the front, so the next call starts at the next key.
      buffered.erase(0, key.consumed);
    }
  };
  // With `piece` equal to the stream's size, the whole stream arrives at once.
  for (std::size_t i = 0; i < stream.size(); i += piece) {
    buffered += stream.substr(i, piece);
    drain(false);
    // What stays buffered after a drain is at most one unfinished sequence, and the decoder keeps
    // that sequence within MaxSequence.
    EXPECT_LE(buffered.size(), console::MaxSequence) << "waiting on more than one sequence";
  }
  // The timeout at the end settles a trailing lone ESC or any unfinished bytes.
  drain(true);
  return keys;
}

TEST(KeyDecoderSplitTest, ThePiecesBytesArriveInDoNotChangeTheKeys) {
  // Thirteen keys: a, b, Ctrl+Right, Ctrl+C, Alt+x, F5, a two-byte character, the Esc of the
  // unknown [99~, F1 by SS3, Enter, Alt+Up, a three-byte symbol and a four-byte character.
  const std::string stream = "ab" + Esc + "[1;5C\x03" + Esc + "x" + Esc + "[15~\xC3\xA9" + Esc +
                             "[99~" + Esc + "OP\r" + Esc + Esc + "[A\xE2\x96\xA0\xF0\x9F\x98\x80";
  const auto whole = DecodeInPieces(stream, stream.size());
  ASSERT_EQ(whole.size(), 13u);
  // Piece sizes from 1 to 7 cut the multi-byte keys at every inner position somewhere in the
  // stream.
  for (std::size_t piece = 1; piece < 8; ++piece) {
    EXPECT_EQ(DecodeInPieces(stream, piece), whole) << "pieces of " << piece;
  }
}

// In a single-byte set each high byte is a whole character, so only the first byte is consumed,
// where UTF-8 would read it as the lead of a longer character. It gives the same key and code-page
// byte as the two-byte UTF-8 row does.
TEST(KeyDecoderCharsetTest, ASingleByteSetMakesEveryHighByteOneCharacter) {
  const console::TerminalCharset latin1 = fakes::Latin1Charset();
  const auto e = console::DecodeKey("\xE9\xA9", false, latin1);  // é, then ©
  EXPECT_EQ(e.consumed, 1u);
  ASSERT_TRUE(e.hasRecord);
  EXPECT_EQ(e.record.Event.KeyEvent.wVirtualKeyCode, 0x45);
  EXPECT_EQ(e.record.Event.KeyEvent.uChar.AsciiChar, '\x82');
  const auto copyright = console::DecodeKey("\xA9", false, latin1);
  EXPECT_EQ(copyright.consumed, 1u);
  EXPECT_TRUE(copyright.hasRecord) << "a character with no place in the code page is a key too";
  EXPECT_EQ(copyright.record.Event.KeyEvent.uChar.AsciiChar, '?');
}

TEST(KeyDecoderSplitTest, ALongPrivateSequenceIsDroppedWholeWithNothingLeftToReadAsKeys) {
  // xterm's device attributes, byte for byte, as a terminal sends them to
  // whoever asked (another program, before): 37 bytes once ended the wait
  // with the key '2'.
  const std::string xterm = Esc + "[?64;1;2;6;9;15;16;17;18;21;22;28c";
  // Pieces of one byte keep the sequence waiting through many drains; a piece the size of the
  // whole feeds it in one call.
  for (const std::size_t piece : {std::size_t{1}, xterm.size()}) {
    EXPECT_TRUE(DecodeInPieces(xterm, piece).empty()) << "pieces of " << piece;
  }
  // Well below MaxSequence, DecodeKey alone drops the whole reply at once.
  const auto key = console::DecodeKey(xterm, false);
  EXPECT_EQ(key.consumed, xterm.size());
  EXPECT_FALSE(key.hasRecord);
}

// The test has no check of its own: the EXPECT_LE in DecodeInPieces must hold while the ESC before
// the sequence is buffered as well, with MaxSequence+20 parameter bytes arriving two at a time.
TEST(KeyDecoderSplitTest, AltBeforeAnEndlessSequenceCountsTowardsTheLimit) {
  // Found by fuzzing: the Alt's ESC let the buffer grow one byte past the limit.
  DecodeInPieces("x" + Esc + Esc + "[" + std::string(console::MaxSequence + 20, ';'), 2);
}

// Without a KeyDecoder, DecodeKey drops only a part no longer than MaxSequence, and the rest of
// the parameters is left for later calls.
TEST(KeyDecoderSplitTest, EndlessSequenceIsDroppedAtTheLimit) {
  const std::string endless = Esc + "[" + std::string(console::MaxSequence * 3, '1');
  const auto key = console::DecodeKey(endless, false);
  EXPECT_GT(key.consumed, 0u);
  EXPECT_LE(key.consumed, console::MaxSequence);
  EXPECT_FALSE(key.hasRecord);
}

// For each introducer, parameters far beyond MaxSequence followed by a final byte must leave only
// the "x" after them. Pieces of 1000 exceed the stream's length, so that stream arrives whole.
TEST(KeyDecoderSplitTest, NothingOfASequenceTooLongToKeepReadsAsAKey) {
  const std::string parameters(console::MaxSequence * 3, '1');
  for (const std::string& introducer : {Esc + "[", Esc + "O", Esc + Esc + "["}) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
      SCOPED_TRACE(testing::PrintToString(introducer) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(DecodeInPieces(introducer + parameters + ";2A" + "x", piece),
                DecodeInPieces("x", 1));
      // A key cuts it short and is a key of its own, as in a sequence of any length.
      EXPECT_EQ(DecodeInPieces(introducer + parameters + "\r" + "x", piece),
                DecodeInPieces("\rx", 1));
    }
  }
}

TEST(KeyDecoderSplitTest, TheRestOfACutSequenceIsNotAwaitedPastTheTimeout) {
  console::KeyDecoder decoder;
  // Twice MaxSequence parameter bytes after the introducer, with no final byte, so the decoder
  // ends up awaiting the rest.
  std::string bytes = Esc + "[" + std::string(console::MaxSequence * 2, '1');
  // Every call must consume something, and none may give a record, since all the bytes belong to
  // the cut sequence.
  while (!bytes.empty()) {
    const auto key = decoder.Next(bytes, false);
    ASSERT_GT(key.consumed, 0u);
    EXPECT_FALSE(key.hasRecord);
    bytes.erase(0, key.consumed);
  }
  ASSERT_TRUE(decoder.AwaitsRest());
  decoder.Next("", true);  // the rest did not come in time
  EXPECT_FALSE(decoder.AwaitsRest());
  const auto next = decoder.Next("x", false);
  ASSERT_TRUE(next.hasRecord) << "the next key was taken for the sequence's end";
  EXPECT_EQ(next.record.Event.KeyEvent.uChar.AsciiChar, 'x');
}

}  // namespace
