// Painting the console's screen buffer on the terminal, as far as the other
// parts of the terminal console need it.
#pragma once

#include "terminal/terminal_state_posix.h"

namespace terminal {

// The terminal's size in cells, or 80 by 24 where it will not say.
COORD TerminalSize(int fd);

// Keeps the cursor inside a screen that may have shrunk.
void KeepCursorOnScreen(Terminal& t);

// Sends what is painted and not yet sent.
void Flush(Terminal& t);

// Sends what is pending, then our colours off and the shell's prompt on a
// row of its own.
void FinishOutput(Terminal& t);

// The same, and the user's settings put back.
void GiveBack(Terminal& t);

// After a stop, in the key wait: the shell has written its lines below our
// text meanwhile, so the row the program wrote last (the prompt) is shown
// again below them, on a row of its own, where the terminal can say where
// its cursor is.
void ShowLastRowAgain(Terminal& t);

}  // namespace terminal
