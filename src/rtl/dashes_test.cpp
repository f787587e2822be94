/*
 * Checks that each lookalike dash is recognised when it starts a UTF-8 argument, and that ASCII
 * text, other characters and broken or cut-short sequences are not.
 */
#include "rtl/dashes.h"

#include <gtest/gtest.h>

namespace {

TEST(DashesTest, EveryDashAPlayersTextCanBringIsToldInUtf8) {
  // One entry for each lookalike with text after it, and one with nothing after it, so that a lone
  // dash also counts.
  for (const char* dashed :
       {"\xE2\x80\x90restore", "\xE2\x80\x91restore", "\xE2\x80\x92restore", "\xE2\x80\x93restore",
        "\xE2\x80\x94restore", "\xE2\x80\x95restore", "\xE2\x88\x92restore", "\xE2\xB8\xBArestore",
        "\xEF\xB9\x98restore", "\xEF\xB9\xA3restore", "\xEF\xBC\x8Drestore", "\xC2\xADrestore",
        "\xE2\x80\x94"}) {
    EXPECT_TRUE(rtl::StartsWithUtf8DashLookalike(dashed)) << dashed;
  }
}

TEST(DashesTest, LettersPathsAndBrokenBytesAreNoDash) {
  // The single bytes here fail both lead-byte masks, and the cut-short sequence fails the length
  // checks.
  for (const char* other : {"", "-restore", "restore", "\xC3\xA9t\xC3\xA9",  // été
                            "\xE2\x80",                                      // a sequence cut short
                            "\x80\x94restore",  // one without its first byte
                            "\xE2\x82\xAC"
                            "5",  // the euro sign
                            "\x96restore", "\x97restore", "/home/player"}) {
    EXPECT_FALSE(rtl::StartsWithUtf8DashLookalike(other)) << other;
  }
}

}  // namespace
