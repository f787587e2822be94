/*
 * Checks CharsetNamed by the glyph entries and input tables it builds for a few names.
 * LocaleCharset is checked under LC_ALL values that Variable sets for one block and then restores,
 * or removes where they were not set.
 */
#include "terminal/locale_charset_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets one environment variable while it lives.
class Variable {
 public:
  Variable(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string, because setenv may change what getenv's pointer
    // shows.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~Variable() {
    // A variable that was not set before is removed again rather than left set to empty.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LocaleCharsetTest, SetsByTheirNames) {
  EXPECT_EQ(terminal::CharsetNamed("UTF-8").glyphs[0xFE], "\xE2\x96\xA0");
  EXPECT_EQ(terminal::CharsetNamed("ANSI_X3.4-1968").glyphs[0xFE], "#");
  const console::TerminalCharset latin1 = terminal::CharsetNamed("ISO-8859-1");
  EXPECT_EQ(latin1.glyphs[0x82], "\xE9");
  EXPECT_EQ(latin1.glyphs[0xFE], "#");
  EXPECT_FALSE(latin1.utf8Input);
  EXPECT_EQ(latin1.inputCp437[0xE9 - 0x80], 0x82);
  // A name iconv cannot open gives the same glyph as the ASCII set.
  EXPECT_EQ(terminal::CharsetNamed("no such set").glyphs[0xFE], "#");
}

TEST(LocaleCharsetTest, TheLocaleOfTheEnvironment) {
  {
    // LC_ALL comes before LC_CTYPE and LANG in both lookups, so each block's value decides,
    // whatever else the environment holds.
    const Variable all("LC_ALL", "C");
    EXPECT_EQ(terminal::LocaleCharset().glyphs[0xFE], "#");
  }
  {
    const Variable all("LC_ALL", "C.UTF-8");
    EXPECT_EQ(terminal::LocaleCharset().glyphs[0xFE], "\xE2\x96\xA0");
  }
  {
    // Named, but not installed here: judged by its name.
    const Variable all("LC_ALL", "xx_XX.UTF-8");
    EXPECT_EQ(terminal::LocaleCharset().glyphs[0xFE], "\xE2\x96\xA0");
  }
}

}  // namespace
