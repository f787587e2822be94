/*
 * Checks NameInOtherCase in a scratch folder. Names of another length, entries in other folders
 * and the name itself are never answers. A folder that is missing gives an empty answer.
 */
#include "files/name_in_other_case_posix.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::WriteBytes;

TEST(NameInOtherCaseTest, FindsTheNameInOtherCapitalsAloneAndTheFirstOfSeveral) {
  testing_support::ScratchDir scratch;
  EXPECT_EQ(files::NameInOtherCase("korvane.exe"), "") << "an empty folder";
  WriteBytes("korvane.exe.old", "a backup");
  WriteBytes("korvane.ex", "too short");
  fs::create_directory("sub");
  WriteBytes("sub/Korvane.exe", "in another folder");
  EXPECT_EQ(files::NameInOtherCase("korvane.exe"), "") << "names that are no case of it";
  EXPECT_EQ(files::NameInOtherCase("sub/korvane.exe"), "Korvane.exe") << "beside the name asked";
  WriteBytes("Korvane.exe", "one");
  WriteBytes("KORVANE.EXE", "another");
  // "KORVANE.EXE" wins because 'O' (0x4F) comes before 'o' (0x6F) in byte order.
  EXPECT_EQ(files::NameInOtherCase("korvane.exe"), "KORVANE.EXE");
  WriteBytes("korvane.exe", "the name itself");
  EXPECT_EQ(files::NameInOtherCase("korvane.exe"), "KORVANE.EXE") << "the name is not its own case";
  EXPECT_EQ(files::NameInOtherCase("missing/korvane.exe"), "") << "a folder that is not there";
}

}  // namespace
