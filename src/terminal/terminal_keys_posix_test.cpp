#include "terminal/terminal_keys_posix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

namespace {

using std::chrono::milliseconds;
using terminal::Keys;

const Keys::Clock::time_point start{};

// Bytes read at `at`, one by one, each with `moreWaiting` behind it.
void Read(Keys& keys, std::string_view bytes, Keys::Clock::time_point at, bool moreWaiting) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    keys.Add(bytes[i], moreWaiting || i + 1 < bytes.size(), at);
  }
}

// A lone ESC is the Esc key only once 30 ms have passed with nothing after
// it; anything else begun gets the longer wait for its rest.
TEST(KeysTest, TheEscKeysWindowIsForALoneEscAlone) {
  struct Case {
    const char* name;
    std::string_view first;  // read at the start, nothing behind it
    std::string_view then;   // read 10 ms later ("" for nothing)
    int waitAt20Ms;          // what is left to wait, 20 ms after the start
  };
  const Case cases[] = {
      {"a lone ESC", "\x1b", "", 10},
      {"an ESC whose [ came within the window", "\x1b", "[", 500},
      {"an ESC and [ read together", "\x1b[", "", 500},
      {"nothing begun", "", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys keys;
    Read(keys, c.first, start, false);
    if (!c.then.empty()) {
      EXPECT_FALSE(keys.Next(false, console::Utf8Charset()).has_value());
      Read(keys, c.then, start + milliseconds(10), false);
    }
    EXPECT_FALSE(keys.Next(false, console::Utf8Charset()).has_value());
    EXPECT_EQ(keys.MillisecondsForTheRest(start + milliseconds(20)), c.waitAt20Ms);
  }
}

TEST(KeysTest, ALoneEscIsTheEscKeyOnceItsWindowHasPassed) {
  Keys keys;
  keys.Add('\x1b', false, start);
  EXPECT_EQ(keys.MillisecondsForTheRest(start), 30);
  EXPECT_EQ(keys.MillisecondsForTheRest(start + milliseconds(30)), 0);
  EXPECT_EQ(keys.MillisecondsForTheRest(start + milliseconds(100)), 0);
  const auto key = keys.Next(true, console::Utf8Charset());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->Event.KeyEvent.wVirtualKeyCode, 0x1B);
  EXPECT_EQ(key->Event.KeyEvent.dwControlKeyState & LEFT_ALT_PRESSED, 0u);
  EXPECT_EQ(keys.MillisecondsForTheRest(start + milliseconds(100)), -1);
}

// Alt's ESC comes with its key in one write: more is waiting behind it, so
// no window applies, and the two are one key.
TEST(KeysTest, AnEscWithMoreBehindItIsAlt) {
  Keys keys;
  keys.Add('\x1b', true, start);
  EXPECT_EQ(keys.MillisecondsForTheRest(start + milliseconds(40)), 500);
  keys.Add('x', false, start);
  const auto key = keys.Next(false, console::Utf8Charset());
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(key->Event.KeyEvent.dwControlKeyState & LEFT_ALT_PRESSED, 0u);
  EXPECT_EQ(key->Event.KeyEvent.uChar.AsciiChar, 'x');
}

}  // namespace
