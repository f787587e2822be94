// Whether a name leads to a file under another name, for a Windows that
// does not say so. Windows marks a link as a reparse point; Wine shows a
// Unix link as the very file it leads to, and only the path the system
// resolves the name to tells them apart.
#pragma once

#include "win/win_api.h"

namespace files {

// True if the file `name` opens is not the entry `name` in its folder; false
// where that cannot be asked.
bool LeadsElsewhere(LPCSTR name);

}  // namespace files
