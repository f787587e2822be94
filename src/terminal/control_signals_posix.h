// Console control events on Linux and macOS, from POSIX signals.
#pragma once

#include "win/win_api.h"

namespace terminal::signals {

// Delivers SIGINT, SIGQUIT, SIGHUP and SIGTERM as console control events on
// threads of their own, notes a resize (SIGWINCH) or a stop (SIGTSTP) for
// the main thread, and restores the terminal before a fatal signal ends the
// process. Call from the main thread before any other starts. False, with
// the control signals left to their defaults, where the system refuses the
// thread that waits for them.
bool Start();

BOOL SetCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

}  // namespace terminal::signals
