#include "files/unfinished_copy.h"
#include "win/win_api.h"

namespace files::unfinished_copy {

void RemoveNoted(const char* path) {
  // The temporary may be read-only by now, like its source.
  ::SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileA(path);
}

}  // namespace files::unfinished_copy
