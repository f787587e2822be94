#include "win/last_error_posix.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct ErrnoCase {
  int error;
  DWORD code;
};

// The failure screens pick their line by the Windows code: each errno a
// drive or the system gives for a file must reach the code whose line names
// its cause (a full disk, a read-only drive, a file another program holds).
TEST(LastErrorPosixTest, EachErrnoReachesTheCodeThatNamesItsCause) {
  for (const ErrnoCase& c : {
           ErrnoCase{0, ERROR_SUCCESS},
           ErrnoCase{ENOSPC, ERROR_DISK_FULL},
           ErrnoCase{EDQUOT, ERROR_DISK_FULL},
           ErrnoCase{EFBIG, ERROR_DISK_FULL},
           ErrnoCase{EROFS, ERROR_WRITE_PROTECT},
           ErrnoCase{EACCES, ERROR_ACCESS_DENIED},
           ErrnoCase{EPERM, ERROR_ACCESS_DENIED},
           ErrnoCase{EISDIR, ERROR_ACCESS_DENIED},
           ErrnoCase{EBUSY, ERROR_SHARING_VIOLATION},
           ErrnoCase{ETXTBSY, ERROR_SHARING_VIOLATION},
           ErrnoCase{ENOENT, ERROR_FILE_NOT_FOUND},
           ErrnoCase{ENOTDIR, ERROR_PATH_NOT_FOUND},
           ErrnoCase{EEXIST, ERROR_FILE_EXISTS},
           ErrnoCase{ELOOP, ERROR_CANT_RESOLVE_FILENAME},
           ErrnoCase{EIO, ERROR_IO_DEVICE},
           ErrnoCase{ENODATA, ERROR_HANDLE_EOF},
           ErrnoCase{ESTALE, ERROR_FILE_INVALID},
           ErrnoCase{EMFILE, ERROR_TOO_MANY_OPEN_FILES},
           ErrnoCase{ENFILE, ERROR_TOO_MANY_OPEN_FILES},
           ErrnoCase{ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
           ErrnoCase{ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
           ErrnoCase{EBADF, ERROR_INVALID_HANDLE},
           ErrnoCase{EINVAL, ERROR_INVALID_PARAMETER},
           ErrnoCase{EPIPE, ERROR_BROKEN_PIPE},
       }) {
    EXPECT_EQ(win::posix::ErrorFromErrno(c.error), c.code) << "errno " << c.error;
  }
}

// Any other errno is said with its own number, marked as the program's own
// so that it is never taken for a Windows code of the same number.
TEST(LastErrorPosixTest, AnyOtherErrnoKeepsItsNumberAndIsNoWindowsCode) {
  for (const int error : {ENXIO, ENODEV, ECONNRESET}) {
    const DWORD code = win::posix::ErrorFromErrno(error);
    EXPECT_EQ(code & 0x20000000u, 0x20000000u) << "errno " << error;
    EXPECT_EQ(code & ~0x20000000u, static_cast<DWORD>(error));
  }
}

}  // namespace
