// Asks the terminal where its cursor is (see console/cursor_query.h), and
// reads both answers and nothing after them, so that neither is left for the
// shell. Where keys wait already it asks nothing and answers nullopt, as for
// a terminal that does not answer; keys typed within the round trip are kept
// for the key reader.
#pragma once

#include <optional>

#include "terminal/terminal_state_posix.h"

namespace terminal {

std::optional<COORD> AskCursor(Terminal& t);

}  // namespace terminal
