#include "files/links_win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::WriteBytes;

// A file that is the entry its name names leads nowhere else, however the
// name is written; a name that cannot be looked up is not taken for a link.
// (Links themselves Wine cannot make from a Windows program: the Windows
// tiers make them from Linux.)
TEST(LinksWin32Test, AFileUnderItsOwnNameLeadsNowhereElse) {
  testing_support::ScratchDir scratch;
  fs::create_directory("sub");
  WriteBytes("korvane.exe", "bytes");
  WriteBytes("sub\\korvane.exe", "bytes");
  const std::string here = scratch.path().string();
  for (const std::string& name :
       {std::string("korvane.exe"), std::string("KORVANE.EXE"), std::string(".\\korvane.exe"),
        std::string("sub/korvane.exe"), std::string("sub\\korvane.exe"), here + "\\korvane.exe"}) {
    EXPECT_FALSE(files::LeadsElsewhere(name.c_str())) << name;
  }
  EXPECT_FALSE(files::LeadsElsewhere("missing.exe"));
  EXPECT_FALSE(files::LeadsElsewhere("nowhere\\korvane.exe"));
}

}  // namespace
