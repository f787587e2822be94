// Whether a file holds the patch, told one way wherever it is asked: the
// patch run backs up no patched file as if it were the original, and the
// restore puts none back as one. A file holds it when it has the size the
// patch is for and every entry's bytes; the second entry's eight an original
// does not hold by chance.
#pragma once

#include <cstdint>

#include "win/win_api.h"

namespace patch {

enum class PatchLook { Patched, Unpatched, Unreadable };

// Of an open file of `size` bytes; moves its position.
PatchLook LookForThePatch(HANDLE file, std::int64_t size);

// Of the file under `name`, a link's file for a link; Unreadable where it
// cannot be opened, read or measured.
PatchLook LookForThePatch(LPCSTR name);

}  // namespace patch
