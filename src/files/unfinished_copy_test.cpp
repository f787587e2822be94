// The last resort of a break whose main thread cannot halt: it ends the
// process with the status of what was done, removing the unfinished copy
// if the main thread lets go of it. A child made by fork is the stuck
// process, so that the scratch folder is the same on both sides.
#include "files/unfinished_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "support/scratch_dir.h"

namespace {

using testing_support::FolderEntries;
using testing_support::WriteBytes;

class LastResortDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    WriteBytes(Path("temporary"), "half a copy");
    WriteBytes(Path("claim"), "");
  }
  std::string Path(const char* name) const { return (scratch.path() / name).string(); }

  // A break on another thread, while the main thread never gets to a step.
  static void BreakAndStick() {
    std::thread([] {
      rtl::ExitCode = 6;
      rtl::RequestHalt();
    }).detach();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  testing_support::ScratchDir scratch;
};

TEST_F(LastResortDeathTest, RemovesWhatIsNotedAndEndsWithTheStatus) {
  EXPECT_EXIT(
      {
        rtl::NoteMainThread();
        {
          files::unfinished_copy::Step step;
          step.NoteTemporary(Path("temporary"));
          step.NoteClaim(Path("claim"));
        }
        BreakAndStick();  // stuck between steps, as in a write to a hung drive
      },
      testing::ExitedWithCode(6), "");
  EXPECT_EQ(FolderEntries(scratch.path()), std::vector<std::string>{});
}

TEST_F(LastResortDeathTest, AMainThreadStuckInAStepStillEndsButKeepsItsFiles) {
  EXPECT_EXIT(
      {
        rtl::NoteMainThread();
        files::unfinished_copy::Step step;
        step.NoteTemporary(Path("temporary"));
        BreakAndStick();  // stuck inside the step, holding the record
      },
      testing::ExitedWithCode(6), "");
  EXPECT_EQ(FolderEntries(scratch.path()), (std::vector<std::string>{"claim", "temporary"}));
}

}  // namespace
