// The thread's last error on Linux and macOS, where the Windows operations
// are implemented on POSIX calls: what GetLastError returns, and how an
// errno becomes the Windows code its callers expect.
#pragma once

#include "win/win_api.h"

namespace win::posix {

DWORD LastError();
void SetLastError(DWORD code);

// The Windows error code for an errno.
DWORD ErrorFromErrno(int error);

// Records the reason as the thread's last error and returns FALSE, for the
// common "fail with this reason" path.
BOOL FailWithErrno(int error);
BOOL FailWith(DWORD code);

}  // namespace win::posix
