#include "files/folder_turn_posix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "files/leftovers_posix.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;

// Another open of the folder, as another run has it: flock keeps one open
// from another, within a process as between processes.
class OtherOpen {
 public:
  OtherOpen() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OtherOpen() { ::close(fd_); }
  OtherOpen(const OtherOpen&) = delete;
  OtherOpen& operator=(const OtherOpen&) = delete;
  bool Lock() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  void Unlock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

class FolderTurnTest : public testing::Test {
 protected:
  ~FolderTurnTest() override { files::FolderTurn::End(); }
  testing_support::ScratchDir scratch;
};

TEST_F(FolderTurnTest, KeepsOtherRunsOutUntilItEnds) {
  ASSERT_TRUE(files::FolderTurn::Begin(".", 1s));
  OtherOpen other;
  EXPECT_FALSE(other.Lock()) << "another run could have the turn too";
  files::FolderTurn::End();
  EXPECT_TRUE(other.Lock()) << "the turn was not let go";
}

TEST_F(FolderTurnTest, WaitsForAnotherRunsTurnToEnd) {
  OtherOpen other;
  ASSERT_TRUE(other.Lock());
  std::atomic<bool> letGo{false};
  std::thread otherRun([&] {
    std::this_thread::sleep_for(300ms);
    letGo = true;
    other.Unlock();
  });
  const bool had = files::FolderTurn::Begin(".", 60s);
  const bool afterTheOther = letGo;
  otherRun.join();
  EXPECT_TRUE(had);
  EXPECT_TRUE(afterTheOther) << "the turn was had while another run had it";
}

TEST_F(FolderTurnTest, GoesOnWithoutItOnceItsWaitRunsOut) {
  OtherOpen other;
  ASSERT_TRUE(other.Lock());
  EXPECT_FALSE(files::FolderTurn::Begin(".", 50ms));
  EXPECT_FALSE(files::leftovers::FolderLock(".").Held());
}

// The clearing's lock is the turn's: a run that has the turn clears and
// makes its copy under it, where a lock of its own would be refused.
TEST_F(FolderTurnTest, TheClearingsLockIsHadWithinTheTurn) {
  ASSERT_TRUE(files::FolderTurn::Begin(".", 1s));
  EXPECT_TRUE(files::leftovers::FolderLock(".").Held());
}

}  // namespace
