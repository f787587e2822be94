/*
 * Tests the console's key reader and shared state. It covers how GetKey turns input records into
 * one- or two-step codes, the pending scan code, records decoded from terminal characters, and
 * read failure. It also covers the attribute setters, state taken from the screen buffer, and the
 * break handler, whose halts are checked in child processes. The fixture opens only the input of
 * an 80 by 25 console with attribute 0x1E.
 */
#include "crt/crt_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "support/case_name.h"
#include "support/console_session.h"
#include "console/key_decoder.h"
#include "fakes/memory_console.h"

namespace {

constexpr DWORD Shift = SHIFT_PRESSED;
constexpr DWORD Ctrl = LEFT_CTRL_PRESSED;
constexpr DWORD Alt = LEFT_ALT_PRESSED;
// Windows reports AltGr as right Alt together with left Ctrl.
constexpr DWORD AltGr = RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED;
constexpr DWORD Caps = CAPSLOCK_ON;

INPUT_RECORD KeyRecord(WORD vk, char ascii, DWORD state, BOOL down = TRUE) {
  // Zero-initialised, so the repeat count and scan code stay 0. The record is a key-down unless
  // `down` says otherwise.
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wVirtualKeyCode = vk;
  record.Event.KeyEvent.uChar.AsciiChar = ascii;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

INPUT_RECORD OtherRecord(WORD type) {
  INPUT_RECORD record{};
  record.EventType = type;
  return record;
}

class CrtStateTest : public testing::Test {
 protected:
  // ConsoleOut is left unopened unless a test opens it; FailedQueryKeepsTheOldSize depends on
  // that.
  void SetUp() override { crt::ConsoleIn = console.OpenInput(); }

  std::vector<int> ReadCodes(int count) {
    std::vector<int> codes;
    // An extended key takes two calls: 0 first, then its scan code.
    for (int i = 0; i < count; ++i) codes.push_back(crt::GetKey());
    return codes;
  }

  fakes::MemoryConsole console{80, 25, 0x1E};
  testing_support::ConsoleSession session{console, false};
};

struct KeyCase {
  const char* name;
  std::vector<INPUT_RECORD> records;
  std::vector<int> codes;  // what successive GetKey calls return
  // Prints the case name, so a failure names the case rather than dumping records.
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class GetKeyTest : public CrtStateTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(GetKeyTest, MapsRecordsToCodes) {
  for (const INPUT_RECORD& record : GetParam().records) console.QueueInput(record);
  EXPECT_EQ(ReadCodes(static_cast<int>(GetParam().codes.size())), GetParam().codes);
  // No record may remain unread, including the skipped ones, and no read may go past the last
  // expected code.
  EXPECT_EQ(console.PendingInput(), 0u);
}

// In these cases the code follows the key map's modifier column, not the record's character. Shift
// with 'a' in the record still gives 0x41, and AltGr with '@' gives Alt's 0, 0x10. Keys with no
// code, such as Ctrl+1 or the Windows keys, are skipped, and the wait goes on to the next key.
INSTANTIATE_TEST_SUITE_P(
    Keys, GetKeyTest,
    testing::Values(
        KeyCase{"LetterAlone", {KeyRecord(0x41, 'a', 0)}, {0x61}},
        KeyCase{"LetterWithCapsLock", {KeyRecord(0x41, 'A', Caps)}, {0x41}},
        KeyCase{"ShiftLetterIgnoresCapsLock", {KeyRecord(0x41, 'a', Shift | Caps)}, {0x41}},
        KeyCase{"CtrlLetter", {KeyRecord(0x41, 0x01, Ctrl)}, {0x01}},
        KeyCase{"CtrlC", {KeyRecord(0x43, 0x03, Ctrl)}, {0x03}},
        KeyCase{"DigitWithShift", {KeyRecord(0x36, '^', Shift)}, {0x5E}},
        KeyCase{"F1TwoSteps", {KeyRecord(0x70, 0, 0)}, {0, 0x3B}},
        KeyCase{"AltSpace", {KeyRecord(0x20, ' ', Alt)}, {0x20}},
        KeyCase{"CtrlSpace", {KeyRecord(0x20, ' ', Ctrl)}, {0, 0x03}},
        KeyCase{"CtrlTwo", {KeyRecord(0x32, 0, Ctrl)}, {0, 0x03}},
        KeyCase{"CtrlOneIsSkipped", {KeyRecord(0x31, 0, Ctrl), KeyRecord(0x5A, 'z', 0)}, {0x7A}},
        KeyCase{"AltGrTakesAltColumn", {KeyRecord(0x51, '@', AltGr)}, {0, 0x10}},
        KeyCase{"AltBeatsShift", {KeyRecord(0x70, 0, Alt | Shift)}, {0, 0x68}},
        KeyCase{"CtrlEnter", {KeyRecord(0x0D, '\n', Ctrl)}, {0x0A}},
        KeyCase{"ShiftNumpad5", {KeyRecord(0x65, 0, Shift)}, {0, 0x4C}},
        KeyCase{"WindowsKeysSkipped",
                {KeyRecord(0x5B, 0, 0), KeyRecord(0x5C, 0, Shift), KeyRecord(0x5D, 0, Ctrl),
                 KeyRecord(0x5D, 0, Alt), KeyRecord(0x1B, 0x1B, 0)},
                {0x1B}},
        KeyCase{"SkipsEverythingButKeyPresses",
                {KeyRecord(0x10, 0, Shift), KeyRecord(0x11, 0, Ctrl), KeyRecord(0x12, 0, Alt),
                 KeyRecord(0x14, 0, Caps), KeyRecord(0x42, 'b', 0, FALSE), OtherRecord(MOUSE_EVENT),
                 OtherRecord(FOCUS_EVENT), OtherRecord(MENU_EVENT),
                 OtherRecord(WINDOW_BUFFER_SIZE_EVENT), KeyRecord(0x42, 'b', 0)},
                {0x62}}),
    testing_support::CaseName());

TEST_F(CrtStateTest, PendingScanIsDeliveredWithoutReadingTheConsole) {
  console.QueueKey(0x7B, 0, 0);  // F12
  console.QueueKey(0x41, 'a', 0);
  EXPECT_EQ(crt::GetKey(), 0);
  EXPECT_EQ(crt::PendingScan, 0x86);
  // The scan code is held in PendingScan, and the 'a' record is still unread.
  EXPECT_EQ(console.PendingInput(), 1u);
  EXPECT_EQ(crt::GetKey(), 0x86);
  EXPECT_EQ(crt::PendingScan, crt::NoScan);
  EXPECT_EQ(crt::GetKey(), 0x61);
}

// The records a terminal's characters beyond ASCII decode into are keys the
// key map knows, so each ends the wait, most with the character itself.
TEST_F(CrtStateTest, CharactersATerminalSendsBeyondAsciiAreKeys) {
  const std::vector<std::pair<std::string, int>> typed = {
      {"\xC3\xA9", 0x82},         // é
      {"\xC3\x9F", 0xE1},         // ß
      {"\xC2\xA3", 0x9C},         // £
      {"\xE2\x96\xA0", '#'},      // ■, by Shift+3
      {"\xF0\x9F\x98\x80", '?'},  // an emoji, which code page 437 lacks
  };
  // Each decoded record is queued and read on its own. No input left behind shows that each record
  // gives exactly one code.
  for (const auto& [bytes, code] : typed) {
    const console::DecodedKey key = console::DecodeKey(bytes, false);
    ASSERT_TRUE(key.hasRecord) << bytes;
    console.QueueInput(key.record);
    EXPECT_EQ(crt::GetKey(), code) << bytes;
    EXPECT_EQ(console.PendingInput(), 0u);
  }
}

TEST_F(CrtStateTest, ReadFailureGivesFF) {
  console.FailCall(fakes::MemoryConsole::Call::ReadConsoleInputA);
  EXPECT_EQ(crt::GetKey(), 0xFF);
}

TEST_F(CrtStateTest, SettersKeepTheOtherBits) {
  crt::CurrentAttr = 0x1F;
  crt::SetForeground(0x8B);
  // The background bits of 0x1F, 0x10, are kept, and bits 0-3 and 7 of 0x8B are added: 0x10 | 0x8B
  // = 0x9B.
  EXPECT_EQ(crt::CurrentAttr, 0x9B);
  crt::SetBackground(20);
  // Of 20 (0x14), bits 0-2 give 4, so the background becomes 0x40. Adding the kept 0x8B gives
  // 0xCB.
  EXPECT_EQ(crt::CurrentAttr, 0xCB);
}

TEST_F(CrtStateTest, StateComesFromTheScreenBuffer) {
  crt::ConsoleOut = console.OpenOutput();
  crt::ConsoleStateInit();
  EXPECT_EQ(crt::ScreenCols, 80);
  EXPECT_EQ(crt::ScreenRows, 25);
  EXPECT_EQ(crt::CurrentAttr, 0x1E);
  EXPECT_EQ(crt::WindowLeft, 0);
  EXPECT_EQ(crt::WindowTop, 0);
  EXPECT_EQ(crt::WindowRight, 79);
  // The window spans the whole 80 by 25 buffer.
  EXPECT_EQ(crt::WindowBottom, 24);
}

TEST_F(CrtStateTest, FailedQueryKeepsTheOldSize) {
  crt::ScreenCols = 40;
  crt::ScreenRows = 10;
  crt::CurrentAttr = 0x07;
  crt::ConsoleStateInit();  // ConsoleOut is not open
  EXPECT_EQ(crt::CurrentAttr, 0x07);
  // The query fails, so the window comes from the previous 40 by 10: right edge 39, bottom edge
  // 4... rather 9.
  EXPECT_EQ(crt::WindowRight, 39);
  EXPECT_EQ(crt::WindowBottom, 9);
}

TEST(BreakHandlerTest, IgnoresOtherControlEvents) {
  // Returning FALSE passes these events to the next handler.
  EXPECT_EQ(crt::BreakHandler(CTRL_LOGOFF_EVENT), FALSE);
  EXPECT_EQ(crt::BreakHandler(CTRL_SHUTDOWN_EVENT), FALSE);
}

TEST(BreakHandlerDeathTest, HaltsWithTheCurrentExitCode) {
  // The threadsafe style re-runs the test binary for each death test, so the child starts from a
  // clean state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
    EXPECT_EXIT(
        {
          rtl::ExitCode = 6;
          crt::BreakHandler(event);
        },
        testing::ExitedWithCode(6), "");
  }
}

// A break from another thread while the key wait waits: the wait gives up
// and the key reader, the main thread's step, halts with the status set,
// long before the break's last resort would.
void WaitForAKeyWhileABreakComes() {
  fakes::MemoryConsole console{80, 25, 0x1E};
  testing_support::ConsoleSession session{console, false};
  crt::ConsoleIn = console.OpenInput();
  // The halt must happen on this thread, which is the one reading the key.
  rtl::NoteMainThread();
  rtl::ExitCode = 6;
  // The halt is requested from another thread while the read is under way. The callback waits
  // until the request is seen, so the read is still in progress when the break arrives.
  console.WhenInputIsRead([] {
    std::thread([] { rtl::RequestHalt(); }).detach();
    while (!rtl::HaltRequested()) std::this_thread::yield();
  });
  crt::GetKey();
  // Exiting with 99 would fail the expected exit code 6.
  std::_Exit(99);  // the wait ended without a halt
}

TEST(KeyWaitDeathTest, ABreakEndsTheWaitAndTheRunHaltsThere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WaitForAKeyWhileABreakComes(), testing::ExitedWithCode(6), "");
}

}  // namespace
