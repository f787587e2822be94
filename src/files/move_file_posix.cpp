#include "files/move_file_posix.h"

#include <cerrno>
#include <cstdio>

#include "files/folder_sync_posix.h"
#include "files/leftovers_posix.h"
#include "win/last_error_posix.h"

namespace files {

BOOL MoveFileReplacing(LPCSTR existing, LPCSTR newName, DWORD flags) {
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return win::posix::FailWith(ERROR_NOT_SUPPORTED);
  if (::rename(existing, newName) != 0) return win::posix::FailWithErrno(errno);
  if ((flags & MOVEFILE_WRITE_THROUGH) == 0) return TRUE;
  // The new name's folder holds the move; the old one's, where it differs,
  // the old name's removal.
  const std::string to = leftovers::FolderOf(newName);
  const std::string from = leftovers::FolderOf(existing);
  int error = SyncFolder(to);
  if (error == 0 && from != to) error = SyncFolder(from);
  return error == 0 ? TRUE : win::posix::FailWithErrno(error);
}

}  // namespace files
