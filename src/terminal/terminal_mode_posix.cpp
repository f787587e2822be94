#include "terminal/terminal_mode_posix.h"

#include <cerrno>
#include <unistd.h>

namespace terminal {

bool Mode::Set(int fd, const termios& settings) {
  while (set_(fd, TCSANOW, &settings) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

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
  bool set = false;
  gate_.Make([&] {
    // Marked first: a signal meanwhile must find the settings to put back.
    changed_ = true;
    set = Set(fd, raw);
    if (!set) changed_ = false;
  });
  return set;
}

void Mode::Restore(int fd) {
  gate_.Make([&] {
    if (changed_.exchange(false)) Set(fd, saved_);
  });
}

void Mode::RestoreFromSignal(int fd) {
  gate_.CloseFromSignal();
  if (changed_.exchange(false)) Set(fd, saved_);
}

}  // namespace terminal
