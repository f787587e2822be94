#include "files/folder_turn_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class FolderTurnWin32Test : public testing::Test {
 protected:
  ~FolderTurnWin32Test() override { files::folder_turn::End(); }
  testing_support::ScratchDir scratch;
};

// One folder, however the name reaches it, has one turn: had by this run,
// it is had again at once, and let go by End.
TEST_F(FolderTurnWin32Test, EveryWayOfNamingTheFolderGetsItsTurn) {
  fs::create_directory("sub");
  const std::string here = scratch.path().string();
  for (const std::string& name :
       {std::string("korvane.exe"), std::string(".\\korvane.exe"), std::string("sub/korvane.exe"),
        std::string("sub\\korvane.exe"), here + "\\korvane.exe", std::string("\\korvane.exe")}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(files::folder_turn::Begin(name.c_str(), 0));
    files::folder_turn::End();
  }
}

TEST_F(FolderTurnWin32Test, AFolderThatIsNotThereHasNoTurn) {
  EXPECT_FALSE(files::folder_turn::Begin("nowhere\\korvane.exe", 0));
}

// A death test's child is another process, as another run is, and runs
// this body again up to its statement: the folder is one both reach, the
// temporary files' own, and the turn is asked for without a wait.
TEST(FolderTurnWin32DeathTest, AnotherRunWaitsAndGoesOnWithoutTheTurnOnceTheWaitRunsOut) {
  const std::string name = (fs::temp_directory_path() / "korvane.exe").string();
  const BOOL had = files::folder_turn::Begin(name.c_str(), 0);
  EXPECT_EXIT(
      std::exit(!files::folder_turn::Begin(name.c_str(), 200) && ::GetLastError() == ERROR_TIMEOUT
                    ? 0
                    : 1),
      testing::ExitedWithCode(0), "");
  files::folder_turn::End();
  EXPECT_TRUE(had);
}

// A break ends the wait for a turn another run has, at once.
TEST(FolderTurnWin32DeathTest, ABreakEndsTheWait) {
  const std::string name = (fs::temp_directory_path() / "korvane.exe").string();
  files::folder_turn::Begin(name.c_str(), 0);
  EXPECT_EXIT(
      {
        rtl::ExitCode = 7;  // the break's last resort, had the wait not ended
        rtl::NoteMainThread();
        std::thread([] { rtl::RequestHalt(); }).detach();
        while (!rtl::HaltRequested()) ::Sleep(1);
        const BOOL had = files::folder_turn::Begin(name.c_str(), 60000);
        std::_Exit(!had && ::GetLastError() == ERROR_OPERATION_ABORTED ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  files::folder_turn::End();
}

}  // namespace
