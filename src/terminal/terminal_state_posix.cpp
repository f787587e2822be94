#include "terminal/terminal_state_posix.h"

#include <cerrno>
#include <unistd.h>

namespace terminal {

Terminal& Tty() {
  static Terminal* terminal = new Terminal;  // never destroyed: a crash may use it late
  return *terminal;
}

void WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone; nothing more to show
    done += static_cast<std::size_t>(n);
  }
}

void Wake(const Terminal& t) {
  if (t.fd.load(std::memory_order_acquire) < 0 || t.wake[1] < 0) return;
  const char signal = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(t.wake[1], &signal, 1);
}

}  // namespace terminal
