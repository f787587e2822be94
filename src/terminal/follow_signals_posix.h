// A resize or a stop comes as a signal on the signal-waiting thread, which
// only notes it and wakes the main thread (NoteResize, NoteStop in
// console_posix.h); the main thread follows it before its next use of the
// terminal, or at once in the key wait.
#pragma once

#include "terminal/terminal_state_posix.h"

namespace terminal {

// On the main thread: follows what was noted, and returns the terminal.
Terminal& FollowSignals();

}  // namespace terminal
