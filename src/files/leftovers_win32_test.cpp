#include "files/leftovers_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct NameCase {
  std::string_view name;
  bool temporary;
};

// Only this program's temporary names for this very backup are cleared:
// any other file beside it, however alike, may be the player's.
TEST(LeftoversWin32Test, OnlyATemporaryCopysOwnNameIsTakenForOne) {
  for (const NameCase& c : {
           NameCase{"korvane.exe.old.korvfix-0123abCD", true}, NameCase{"korvane.exe.old", false},
           NameCase{"korvane.exe.old.korvfix-0123abC", false},    // a digit short
           NameCase{"korvane.exe.old.korvfix-0123abCDE", false},  // a digit more
           NameCase{"korvane.exe.new.korvfix-0123abCD", false},   // another file's
           NameCase{"korvane.exe.old.korvfiX-0123abCD", false},   // another mark
           NameCase{"korvane.exe.old_korvfix-0123abCD", false},   // no dot before the mark
           NameCase{"korvane.exe.old.korvfix-0123abCG", false},   // not hexadecimal
       }) {
    EXPECT_EQ(files::leftovers::IsTemporaryName(c.name, "korvane.exe.old"), c.temporary) << c.name;
  }
}

TEST(LeftoversWin32Test, EachAttemptsNameIsOneOfTheTemporaryNames) {
  const std::string first = files::leftovers::TemporaryNameFor("game\\korvane.exe.old", 0);
  const std::string second = files::leftovers::TemporaryNameFor("game\\korvane.exe.old", 1);
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    ASSERT_TRUE(name.starts_with("game\\")) << name;
    EXPECT_TRUE(files::leftovers::IsTemporaryName(name.substr(5), "korvane.exe.old")) << name;
  }
}

}  // namespace
