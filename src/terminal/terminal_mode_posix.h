// The terminal's mode: the shell's settings, saved once, and raw while the
// program reads keys. Nothing else changes the terminal's settings; every
// change is checked, and the shell's settings go back on every way out, from
// any thread.
#pragma once

#include <atomic>
#include <termios.h>

namespace terminal {

class Mode {
 public:
  // The shell's settings of `fd`; false where `fd` is no terminal.
  bool Save(int fd);
  // Keys as they come, no echo, no signals from keys; the terminal's own
  // line ends kept where the program writes `plainText`. False, and the
  // settings as they were, where the terminal refuses.
  bool SetRaw(int fd, bool plainText);
  // The shell's settings, if they were changed.
  void Restore(int fd);
  // The same, with only what a signal handler may call, from any thread.
  void RestoreFromAnyThread(int fd);
  bool Changed() const { return changed_.load(); }

 private:
  // Set before the first change, read by any thread once `fd` is published.
  termios saved_{};
  std::atomic<bool> changed_{false};
};

}  // namespace terminal
