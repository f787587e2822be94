// Reading a file only to look at it: opened with everything shared, so that
// neither a running game nor another run stops the look, and read through
// the seam like every other file.
#pragma once

#include <cstdint>

#include "win/win_api.h"

namespace patch {

// The file under `name`, open for reading; INVALID_HANDLE_VALUE, with the
// last error set, where it cannot be opened.
HANDLE OpenToLook(LPCSTR name);

// Reads `count` bytes from `offset` on, or from where the file stands when
// `offset` is negative; false where the file ends first or a read fails.
bool ReadExactly(HANDLE file, std::int64_t offset, void* data, DWORD count);

// The file's size, -1 where it cannot be had.
std::int64_t SizeOf(HANDLE file);

// Closes the file when it goes.
class LookedAt {
 public:
  explicit LookedAt(LPCSTR name) : handle_(OpenToLook(name)) {}
  LookedAt(const LookedAt&) = delete;
  LookedAt& operator=(const LookedAt&) = delete;
  ~LookedAt() {
    if (IsOpen()) win::CloseHandle(handle_);
  }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace patch
