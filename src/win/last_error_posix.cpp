#include "win/last_error_posix.h"

#include <cerrno>

namespace win::posix {
namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

DWORD LastError() {
  return lastError;
}

void SetLastError(DWORD code) {
  lastError = code;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EIO:
      return ERROR_IO_DEVICE;
    // A file that reads back shorter than its size, as a damaged drive's can.
    case ENODATA:
      return ERROR_HANDLE_EOF;
    // A file that is not, or no longer, the one it was: replaced, or grown.
    case ESTALE:
      return ERROR_FILE_INVALID;
    default:
      // Bit 29 marks a code as the application's own: the errno survives.
      return 0x20000000u | static_cast<DWORD>(error);
  }
}

BOOL FailWithErrno(int error) {
  lastError = ErrorFromErrno(error);
  return FALSE;
}

BOOL FailWith(DWORD code) {
  lastError = code;
  return FALSE;
}

}  // namespace win::posix
