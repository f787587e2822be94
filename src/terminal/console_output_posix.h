// The console's output handle on a terminal, as far as the other parts of
// the terminal console need it.
#pragma once

#include "terminal/terminal_state_posix.h"

namespace terminal {

// The terminal's size in cells, or 80 by 24 where it will not say.
COORD TerminalSize(int fd);

// The terminal back to the shell: what is pending sent, our colours off,
// the shell's prompt on a row of its own, and the shell's settings.
void GiveBack(Terminal& t);

}  // namespace terminal
