// CopyFileA with one more promise, which the patch run relies on: when it
// returns nonzero the new file is a whole copy, flushed to disk, and nothing
// that was at the new name before has been replaced; when it fails, nothing
// is left at the new name that was not there before. The copy is made where
// no one sees it (on Linux a file with no name where the file system has
// such files, else under a temporary name beside the new one) and only then
// put in place. One implementation per platform.
#pragma once

#include "win/win_api.h"

namespace files {

// A halt asked for while it copies cuts it short and then halts, once its
// files are gone (see unfinished_copy.h for a main thread stuck in it).
BOOL CopyFileWholeOrNot(LPCSTR existing, LPCSTR newName, BOOL failIfExists);

// What the file the last copy read from was, as GetFileInformationByHandle
// tells it; FALSE unless that copy succeeded.
BOOL CopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info);

}  // namespace files
