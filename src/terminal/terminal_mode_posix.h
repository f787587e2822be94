// The terminal's mode: the shell's settings, saved once, and raw while the
// program reads keys. Nothing else changes the terminal's settings; every
// change is checked, and the shell's settings go back on every way out, from
// any thread.
#pragma once

#include <atomic>
#include <termios.h>

#include "terminal/change_gate_posix.h"

namespace terminal {

class Mode {
 public:
  using SetAttributes = int (*)(int fd, int when, const termios* settings);

  // `set` is the system's tcsetattr but in tests.
  explicit Mode(SetAttributes set = ::tcsetattr) : set_(set) {}

  // The shell's settings of `fd`; false where `fd` is no terminal.
  bool Save(int fd);
  // Keys as they come, no echo, no signals from keys; the terminal's own
  // line ends kept where the program writes `plainText`. False, and the
  // settings as they were, where the terminal refuses or the process is on
  // its way out.
  bool SetRaw(int fd, bool plainText);
  // The shell's settings, if they were changed.
  void Restore(int fd);
  // The same on the way out of the process, from any thread or a signal
  // handler: a change another thread is making lands first, and none after.
  void RestoreFromSignal(int fd);
  bool Changed() const { return changed_.load(); }

 private:
  bool Set(int fd, const termios& settings);

  SetAttributes set_;
  // Set before the first change, read by any thread once `fd` is published.
  termios saved_{};
  std::atomic<bool> changed_{false};
  ChangeGate gate_;
};

}  // namespace terminal
