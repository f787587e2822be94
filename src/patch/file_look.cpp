/*
 * Opens, reads and sizes a file through the win seam, only to look at it; the open shares read,
 * write and delete.
 */
#include "patch/file_look.h"

namespace patch {

HANDLE OpenToLook(LPCSTR name) {
  return win::CreateFileA(name, GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
}

bool ReadExactly(HANDLE file, std::int64_t offset, void* data, DWORD count) {
  if (offset >= 0) {
    LARGE_INTEGER position{};
    position.QuadPart = offset;
    if (!win::SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
  }
  auto* bytes = static_cast<char*>(data);
  for (DWORD done = 0; done < count;) {
    DWORD got = 0;
    // A read that returns zero bytes means the file ended first; without this test the loop would
    // never end.
    if (!win::ReadFile(file, bytes + done, count - done, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

std::int64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  return win::GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

}  // namespace patch
