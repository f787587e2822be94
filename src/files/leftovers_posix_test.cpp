#include "files/leftovers_posix.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct NameCase {
  std::string_view name;
  bool temporary;
};

// Only mkostemp's names for this very backup are cleared: any other file
// beside it, however alike, may be the player's.
TEST(LeftoversPosixTest, OnlyATemporaryCopysOwnNameIsTakenForOne) {
  for (const NameCase& c : {
           NameCase{".korvane.exe.old.a1B2c3", true}, NameCase{"korvane.exe.old", false},
           NameCase{".korvane.exe.old.a1B2c", false},    // a letter short
           NameCase{".korvane.exe.old.a1B2c3d", false},  // a letter more
           NameCase{"x.korvane.exe.old.a1B2c", false},   // the length, no leading dot
           NameCase{".korvane.exe.oldXa1B2c3", false},   // no dot before the letters
           NameCase{".korvane.exe.new.a1B2c3", false},   // another file's
           NameCase{".KORVANE.EXE.OLD.a1B2c3", false},   // the name in another case
           NameCase{".korvane.exe.old.a1B2-3", false},   // not mkostemp's letters
       }) {
    EXPECT_EQ(files::leftovers::IsTemporaryName(c.name, "korvane.exe.old"), c.temporary) << c.name;
  }
}

TEST(LeftoversPosixTest, TheTemplateIsBesideTheBackupAndNamedForIt) {
  EXPECT_EQ(files::leftovers::TemporaryTemplateFor("korvane.exe.old"), ".korvane.exe.old.XXXXXX");
  EXPECT_EQ(files::leftovers::TemporaryTemplateFor("game/korvane.exe.old"),
            "game/.korvane.exe.old.XXXXXX");
}

}  // namespace
