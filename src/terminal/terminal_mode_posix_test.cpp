#include "terminal/terminal_mode_posix.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace terminal {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose settings the tests read back.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
  }
  ~Pty() {
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int fd() const { return terminal_; }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

termios SettingsOf(int fd) {
  termios settings{};
  ::tcgetattr(fd, &settings);
  return settings;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The last restore, as a signal's thread makes it, started by the next
// change of the settings just before that change is made. Set before the
// thread starts and read after it is joined.
Mode* modeUnderTest = nullptr;
int terminalFd = -1;
bool restoreArmed = false;
std::thread restoreThread;
termios seenOnceRestored{};

int SetWhileTheLastRestoreRuns(int fd, int when, const termios* settings) {
  if (restoreArmed) {
    restoreArmed = false;
    restoreThread = std::thread([] {
      modeUnderTest->RestoreFromSignal(terminalFd);
      seenOnceRestored = SettingsOf(terminalFd);
    });
    // Time for a restore that does not wait to be done before this change.
    std::this_thread::sleep_for(50ms);
  }
  return ::tcsetattr(fd, when, settings);
}

class ModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty_.fd(), 0) << "no pseudo-terminal";
    ASSERT_TRUE(mode_.Save(pty_.fd()));
    shells_ = SettingsOf(pty_.fd());
    modeUnderTest = &mode_;
    terminalFd = pty_.fd();
  }
  void TearDown() override {
    if (restoreThread.joinable()) restoreThread.join();
  }

  Pty pty_;
  Mode mode_{SetWhileTheLastRestoreRuns};
  termios shells_{};
};

TEST_F(ModeTest, TheLastRestoreDuringTheChangeToRawLeavesTheShellsSettings) {
  restoreArmed = true;
  mode_.SetRaw(pty_.fd(), false);
  restoreThread.join();
  EXPECT_TRUE(SameSettings(SettingsOf(pty_.fd()), shells_)) << "left raw";
  EXPECT_TRUE(SameSettings(seenOnceRestored, shells_));
}

TEST_F(ModeTest, TheLastRestoreDuringAnotherRestoreEndsOnlyOnceItIsDone) {
  ASSERT_TRUE(mode_.SetRaw(pty_.fd(), false));
  ASSERT_FALSE(SameSettings(SettingsOf(pty_.fd()), shells_));
  restoreArmed = true;
  mode_.Restore(pty_.fd());
  restoreThread.join();
  // The process would have died with the settings it saw.
  EXPECT_TRUE(SameSettings(seenOnceRestored, shells_)) << "returned while still raw";
}

TEST_F(ModeTest, NothingChangesAfterTheLastRestore) {
  ASSERT_TRUE(mode_.SetRaw(pty_.fd(), false));
  mode_.RestoreFromSignal(pty_.fd());
  EXPECT_TRUE(SameSettings(SettingsOf(pty_.fd()), shells_));
  EXPECT_FALSE(mode_.SetRaw(pty_.fd(), false));
  EXPECT_TRUE(SameSettings(SettingsOf(pty_.fd()), shells_));
}

TEST_F(ModeTest, RawIsRawAndRestoreBringsBackTheShells) {
  ASSERT_TRUE(mode_.SetRaw(pty_.fd(), false));
  const termios raw = SettingsOf(pty_.fd());
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0U);
  EXPECT_EQ(raw.c_oflag & OPOST, 0U);
  EXPECT_TRUE(mode_.Changed());
  mode_.Restore(pty_.fd());
  EXPECT_FALSE(mode_.Changed());
  EXPECT_TRUE(SameSettings(SettingsOf(pty_.fd()), shells_));
}

}  // namespace
}  // namespace terminal
