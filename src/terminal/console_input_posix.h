// The console's input handle on a terminal: its bytes decoded into key
// records, one key at a time, and nothing read past the key that ends a wait.
#pragma once

#include "terminal/terminal_state_posix.h"

namespace terminal {

// Whether the terminal holds bytes not yet read.
bool InputWaiting(const Terminal& t);

}  // namespace terminal
