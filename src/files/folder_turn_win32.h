// The turn of a folder on Windows: a mutex named for the folder's identity
// (its volume's serial number and its file index), which the system hands
// to the next run when its owner ends, however it ends, and which leaves
// nothing on the disk.
#pragma once

#include "win/win_api.h"

namespace files::folder_turn {

// Waits up to `wait` milliseconds for the turn of the folder that holds
// `name`, and keeps it until End. FALSE where it was not had, or a halt was
// asked for meanwhile (ERROR_OPERATION_ABORTED).
BOOL Begin(LPCSTR name, DWORD wait);
void End();

}  // namespace files::folder_turn
