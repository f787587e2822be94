/*
 * Puts the terminal into raw key reading and back to the saved settings, either on the main thread
 * or from any thread.
 */
#include "terminal/terminal_settings_posix.h"

#include <unistd.h>

namespace terminal {

void SetRaw(Terminal& t) {
  termios raw = t.saved;
  raw.c_iflag &= static_cast<tcflag_t>(
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | INPCK));
  // Painting says where every row starts; plain text on a dumb terminal
  // needs the terminal's own line ends.
  if (!t.dumb) raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Marked before the change is made, so a handler that arrives during tcsetattr still puts the
  // saved settings back.
  t.modeChanged = true;
  ::tcsetattr(t.fd, TCSANOW, &raw);
}

void RestoreMode(Terminal& t) {
  if (t.modeChanged.exchange(false)) ::tcsetattr(t.fd, TCSANOW, &t.saved);
}

void RestoreFromAnyThread(Terminal& t) {
  const int fd = t.fd.load(std::memory_order_acquire);
  if (fd < 0) return;
  if (t.modeChanged.exchange(false)) ::tcsetattr(fd, TCSANOW, &t.saved);
  if (t.painted.exchange(false)) {
    static const char reset[] = "\x1b[0m\r\n";
    const bool midRow = t.cursorColumn.load() != 0;
    const char* from = t.colors ? reset : reset + 4;
    // With colours and the cursor mid-row all 6 bytes go out; without colours only the last 2,
    // from reset + 4; with neither, nothing is written.
    const std::size_t length = (t.colors ? 4 : 0) + (midRow ? 2 : 0);
    [[maybe_unused]] const ssize_t ignored = ::write(fd, from, length);
  }
}

}  // namespace terminal
