// MoveFileExA on Linux and macOS, for the one move the program makes: a
// file put in another's place, replacing it in one step (a rename), so that
// the name holds the one file or the other, never a mix, whatever stops the
// program. With MOVEFILE_WRITE_THROUGH it returns only once the move is on
// the disk: the folder is synced.
#pragma once

#include "win/win_api.h"

namespace files {

// Without MOVEFILE_REPLACE_EXISTING: FALSE, ERROR_NOT_SUPPORTED (nothing
// asks for a move that may not replace).
BOOL MoveFileReplacing(LPCSTR existing, LPCSTR newName, DWORD flags);

}  // namespace files
