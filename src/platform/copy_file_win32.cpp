// The whole-or-nothing copy on Windows: the temporary copy is flushed and
// then moved into place without replacing anything.
#include "platform/copy_file.h"
#include "platform/copy_file_win32.h"
#include "platform/unfinished_copy.h"
#include "rtl/halt_request.h"

#include <string>

namespace platform {

DurabilityCalls durabilityCalls{::CreateFileA, ::FlushFileBuffers, ::MoveFileExA};

namespace {

// Stops the copy between chunks once a halt is asked for; the system then
// removes what it had copied.
DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                            DWORD, HANDLE, HANDLE, LPVOID) {
  return rtl::HaltRequested() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

void Discard(const char* temporary) {
  unfinished_copy::Step step;
  unfinished_copy::RemoveNoted(temporary);
  step.NoteTemporary("");
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Flushes a file that may be read-only; its attributes end as they began.
bool FlushToDisk(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !::SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  const HANDLE file =
      durabilityCalls.openFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  bool flushed = false;
  DWORD error = ::GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    flushed = durabilityCalls.flushCopy(file) != FALSE;
    error = ::GetLastError();
    ::CloseHandle(file);
  }
  if (readOnly) ::SetFileAttributesA(path.c_str(), attributes);
  ::SetLastError(error);
  return flushed;
}

BOOL FailWith(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

BOOL CopyToNewName(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  const DWORD source = ::GetFileAttributesA(existing);
  if (source == INVALID_FILE_ATTRIBUTES) return FALSE;
  if ((source & FILE_ATTRIBUTE_DIRECTORY) != 0) return FailWith(ERROR_ACCESS_DENIED);
  if (failIfExists && ::GetFileAttributesA(newName) != INVALID_FILE_ATTRIBUTES) {
    return FailWith(ERROR_FILE_EXISTS);
  }

  char temporary[MAX_PATH];
  {
    // The name is reserved and noted for a halt's last resort as one step:
    // a last resort in between would leave the reserved file behind.
    unfinished_copy::Step step;
    if (!step.Allowed()) return FailWith(ERROR_OPERATION_ABORTED);
    if (::GetTempFileNameA(FolderOf(newName).c_str(), "kvf", 0, temporary) == 0) return FALSE;
    // Only a new file takes the source's attributes, so the reserved name
    // is freed first; fail-if-exists then keeps anyone else's file there safe.
    ::DeleteFileA(temporary);
    step.NoteTemporary(temporary);
  }
  DWORD error = ERROR_SUCCESS;
  BOOL cancel = FALSE;
  if (!::CopyFileExA(existing, temporary, CopyProgress, nullptr, &cancel,
                     COPY_FILE_FAIL_IF_EXISTS) ||
      !FlushToDisk(temporary)) {
    error = ::GetLastError();
  } else {
    const DWORD replace = failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING;
    unfinished_copy::Step step;
    if (!step.Allowed()) return FailWith(ERROR_OPERATION_ABORTED);
    if (durabilityCalls.putInPlace(temporary, newName, replace | MOVEFILE_WRITE_THROUGH)) {
      step.NoteTemporary("");
      return TRUE;
    }
    error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
  }
  Discard(temporary);
  return FailWith(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
}

}  // namespace

BOOL CopyFileWholeOrNot(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  const BOOL copied = CopyToNewName(existing, newName, failIfExists);
  const DWORD error = ::GetLastError();
  // The end of the copy is a step of the main thread: a copy cut short by a
  // halt ends here, once its files are gone.
  rtl::HaltIfRequested();
  ::SetLastError(error);
  return copied;
}

namespace unfinished_copy {

void RemoveNoted(const char* path) {
  // The temporary may be read-only by now, like its source.
  ::SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileA(path);
}

}  // namespace unfinished_copy

}  // namespace platform
