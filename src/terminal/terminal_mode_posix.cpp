#include "terminal/terminal_mode_posix.h"

#include <cerrno>
#include <unistd.h>

namespace terminal {
namespace {

bool Set(int fd, const termios& settings) {
  while (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool Mode::Save(int fd) {
  return ::isatty(fd) && ::tcgetattr(fd, &saved_) == 0;
}

bool Mode::SetRaw(int fd, bool plainText) {
  termios raw = saved_;
  raw.c_iflag &= static_cast<tcflag_t>(
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | INPCK));
  // Painting says where every row starts; plain text needs the terminal's
  // own line ends.
  if (!plainText) raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Marked first: a signal meanwhile must find the settings to put back.
  changed_ = true;
  if (Set(fd, raw)) return true;
  changed_ = false;
  return false;
}

void Mode::Restore(int fd) {
  if (changed_.exchange(false)) Set(fd, saved_);
}

void Mode::RestoreFromAnyThread(int fd) {
  if (changed_.exchange(false)) ::tcsetattr(fd, TCSANOW, &saved_);
}

}  // namespace terminal
