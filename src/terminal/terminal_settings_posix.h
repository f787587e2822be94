// The terminal's settings: raw while the program reads keys, and the user's
// put back on every way out.
#pragma once

#include "terminal/terminal_state_posix.h"

namespace terminal {

// Keys as they come, no echo, no signals from keys; output processing only
// where plain text needs the terminal's own line ends.
void SetRaw(Terminal& t);

// The user's settings, if they were changed.
void RestoreMode(Terminal& t);

// The user's settings and colours, with only what a signal handler may call,
// from any thread.
void RestoreFromAnyThread(Terminal& t);

}  // namespace terminal
