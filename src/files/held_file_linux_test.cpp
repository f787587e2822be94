#include "files/held_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/case_name.h"
#include "support/scratch_dir.h"

namespace {

enum class Hold { Nothing, Open, OpenForWriting, MappedThenClosed, OpenForAMoment };

// A child process that holds the file as told and waits to be killed. After
// a fork in a threaded process the child makes only plain system calls.
class Holder {
 public:
  Holder(const char* path, Hold hold) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = hold == Hold::Nothing          ? -1
                     : hold == Hold::OpenForWriting ? ::open(path, O_WRONLY)
                                                    : ::open(path, O_RDONLY);
      if (hold == Hold::MappedThenClosed) {
        ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
      }
      const char done = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(ready[1], &done, 1);
      if (hold == Hold::OpenForAMoment) {
        const timespec moment{0, 100'000'000};
        ::nanosleep(&moment, nullptr);
        ::close(fd);
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &done, 1) == 1;
    ::close(ready[0]);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

struct HoldCase {
  const char* name;
  Hold hold;
  bool held;
  friend void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }
};

class HeldFileTest : public testing::TestWithParam<HoldCase> {
 protected:
  testing_support::ScratchDir scratch;
};

TEST_P(HeldFileTest, TheLeaseAndTheLookGiveTheSameAnswer) {
  const HoldCase& c = GetParam();
  testing_support::WriteBytes("target", std::string(4096, 'x'));
  const Holder holder("target", c.hold);
  ASSERT_TRUE(holder.ready());

  const int fd = ::open("target", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(files::HeldElsewhere(fd), c.held) << "with a lease";
  struct stat file {};
  ASSERT_EQ(::fstat(fd, &file), 0);
  EXPECT_EQ(files::SeenHeldElsewhere(file), c.held) << "by looking";
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldFileTest,
    testing::Values(HoldCase{"Nothing", Hold::Nothing, false}, HoldCase{"Open", Hold::Open, true},
                    HoldCase{"OpenForWriting", Hold::OpenForWriting, true},
                    HoldCase{"MappedThenClosed", Hold::MappedThenClosed, true},
                    // A copy or a virus scanner reading it is not a running program.
                    HoldCase{"OpenForAMoment", Hold::OpenForAMoment, false}),
    testing_support::CaseName());

bool ReadableWithin(int fd, int milliseconds) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, milliseconds) == 1;
}

TEST(HeldFileLeaseTest, AnOpenMeanwhileWaitsForOurCloseAndSeesTheWholeWrite) {
  const testing_support::ScratchDir scratch;
  testing_support::WriteBytes("target", "original");
  const int fd = ::open("target", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(files::HeldElsewhere(fd));

  // The child opens the file and sends back what it reads there.
  int seen[2];
  ASSERT_EQ(::pipe(seen), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fd);  // ours holds the lease, and the lease lasts while any copy is open
    char bytes[8] = {};
    const int other = ::open("target", O_RDONLY);
    const ssize_t n = other < 0 ? 0 : ::read(other, bytes, sizeof bytes);
    [[maybe_unused]] const ssize_t ignored = ::write(seen[1], bytes, n > 0 ? n : 0);
    ::_exit(0);
  }
  ::close(seen[1]);
  EXPECT_FALSE(ReadableWithin(seen[0], 300)) << "the open did not wait";
  ASSERT_EQ(::pwrite(fd, "patched!", 8, 0), 8);
  ::close(fd);  // the other process sends us SIGIO meanwhile; we are still here
  ASSERT_TRUE(ReadableWithin(seen[0], 10000));
  char bytes[8] = {};
  EXPECT_EQ(::read(seen[0], bytes, sizeof bytes), 8);
  EXPECT_EQ(std::string(bytes, 8), "patched!");
  ::close(seen[0]);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
