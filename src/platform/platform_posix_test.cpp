// The file calls of the Linux and macOS Api where the system refuses them:
// each says FALSE with the refusal's error, which the runs above the seam
// act on (the runs' own handling is the fakes' to show).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <unistd.h>

#include "win/handles_posix.h"
#include "win/win_api.h"

namespace {

// The two ends of a pipe, closed with the test.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(ends_), 0); }
  ~Pipe() {
    for (const int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  HANDLE Reading() const { return win::posix::HandleFromFd(ends_[0]); }
  // A handle whose descriptor names nothing open any more: EBADF.
  HANDLE Closed() {
    ::close(ends_[1]);
    const HANDLE closed = win::posix::HandleFromFd(ends_[1]);
    ends_[1] = -1;
    return closed;
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST(PlatformPosixTest, ACallTheSystemRefusesSaysSoWithItsError) {
  win::Api& api = win::PlatformApi();
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION information{};
  const struct {
    const char* call;
    std::function<BOOL(Pipe&)> made;
    DWORD error;
  } cases[] = {
      {"CloseHandle of a closed descriptor", [&](Pipe& p) { return api.CloseHandle(p.Closed()); },
       ERROR_INVALID_HANDLE},
      {"GetFileSizeEx of a closed descriptor",
       [&](Pipe& p) { return api.GetFileSizeEx(p.Closed(), &size); }, ERROR_INVALID_HANDLE},
      {"GetFileInformationByHandle of a closed descriptor",
       [&](Pipe& p) { return api.GetFileInformationByHandle(p.Closed(), &information); },
       ERROR_INVALID_HANDLE},
      {"SetFilePointerEx of a closed descriptor",
       [&](Pipe& p) { return api.SetFilePointerEx(p.Closed(), size, nullptr, FILE_BEGIN); },
       ERROR_INVALID_HANDLE},
      // A pipe has no place to seek to: the errno itself, marked as ours.
      {"SetFilePointerEx of a pipe",
       [&](Pipe& p) { return api.SetFilePointerEx(p.Reading(), size, nullptr, FILE_BEGIN); },
       0x20000000u | ESPIPE},
  };
  for (const auto& c : cases) {
    Pipe pipe;
    api.SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.made(pipe), FALSE) << c.call;
    EXPECT_EQ(api.GetLastError(), c.error) << c.call;
  }
}

}  // namespace
