// The terminal console's state: the terminal itself, and its three parts,
// each the only writer of its own state in the file that defines it: the
// mode (terminal_mode_posix.h), the keys (terminal_keys_posix.h) and the
// painter (terminal_painter_posix.h).
//
// The main thread owns all of it. Other threads touch only what is atomic:
// the signal-waiting thread notes a resize or a stop and wakes the main
// thread, which follows them (follow_signals_posix.cpp, the only writer of
// those notes); a halt's last resort and a crash put the terminal back from
// `fd`, which is published once the mode has saved the shell's settings.
// The rest is written by console_posix.cpp alone, as the console is opened
// and closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "console/terminal_charset.h"
#include "terminal/terminal_keys_posix.h"
#include "terminal/terminal_mode_posix.h"
#include "terminal/terminal_painter_posix.h"
#include "win/win_api.h"

namespace terminal {

inline const HANDLE InputHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x10000001));
inline const HANDLE OutputHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x10000002));

struct Terminal {
  // Shared; `fd` with release once the mode is saved and `wake` is set.
  std::atomic<int> fd{-1};
  int wake[2] = {-1, -1};  // written by other threads to wake the main one
  std::atomic<bool> resizePending{false};
  std::atomic<bool> stopPending{false};

  Mode mode;
  Keys keys;
  Painter painter;

  // The main thread's alone.
  bool inputOpen = false;
  bool outputOpen = false;
  // A terminal that understands no sequence (TERM dumb or unset): nothing is
  // painted on it; it gets plain text, and keys are still read.
  bool dumb = false;
  bool colors = true;  // false under NO_COLOR
  console::TerminalCharset charset;
};

// The one terminal; never destroyed, as a crash may use it late.
Terminal& Tty();

// Writes all of `bytes`, or as much as a terminal that went away takes.
void WriteAll(int fd, std::string_view bytes);

// Wakes the main thread from the key wait.
void Wake(const Terminal& t);

}  // namespace terminal
