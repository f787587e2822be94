/*
 * Syncs a folder through the replaceable syncCalls hook and reports only errors that leave a name
 * not durable.
 */
#include "files/folder_sync_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "files/not_supported_posix.h"

namespace files {

SyncCalls syncCalls{::fsync, ::fsync};

int SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  // errno is taken before close, which may overwrite it.
  const int error = syncCalls.syncFolder(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error == EINVAL || NotSupported(error) ? 0 : error;
}

}  // namespace files
