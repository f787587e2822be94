// The whole-or-nothing copy on Windows: the bytes are copied into a
// temporary file by this code itself, which takes every failed read for a
// failure (Wine's CopyFile takes one for the end of the file), flushed, and
// then moved into place without replacing anything.
#include "platform/copy_file.h"
#include "platform/copy_file_win32.h"
#include "platform/unfinished_copy.h"
#include "rtl/halt_request.h"

#include <memory>
#include <string>

namespace platform {

DurabilityCalls durabilityCalls{::CreateFileA, ::FlushFileBuffers, ::MoveFileExA};

namespace {

constexpr DWORD ChunkSize = 64 * 1024;

BOOL FailWith(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Copies from the current positions to the end; FALSE with the system's
// error, or ERROR_OPERATION_ABORTED once a halt is asked for between chunks.
BOOL CopyBytes(HANDLE from, HANDLE to) {
  const auto buffer = std::make_unique<char[]>(ChunkSize);
  for (;;) {
    if (rtl::HaltRequested()) return FailWith(ERROR_OPERATION_ABORTED);
    DWORD got = 0;
    if (!::ReadFile(from, buffer.get(), ChunkSize, &got, nullptr)) return FALSE;
    if (got == 0) return TRUE;
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!::WriteFile(to, buffer.get() + done, got - done, &put, nullptr)) return FALSE;
      if (put == 0) return FailWith(ERROR_WRITE_FAULT);
      done += put;
    }
  }
}

// The source's attributes and times, as a copy made by the system keeps
// them; set on the copy before its flush, so that they are on the disk too.
BOOL KeepAttributesAndTimes(HANDLE from, HANDLE to) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(from, FileBasicInfo, &info, sizeof info)) return FALSE;
  info.CreationTime.QuadPart = 0;  // 0: left as it is, the copy's own
  info.ChangeTime.QuadPart = 0;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(to, FileBasicInfo, &info, sizeof info);
}

// Reserves a fresh name beside `newName`, makes the temporary file there and
// notes it for a halt's last resort, as one step: a last resort in between
// would leave it behind. Others may delete it meanwhile, so that the last
// resort can remove it while it is open.
HANDLE MakeNoted(const char* newName, char (&temporary)[MAX_PATH]) {
  unfinished_copy::Step step;
  if (!step.Allowed()) {
    ::SetLastError(ERROR_OPERATION_ABORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (::GetTempFileNameA(FolderOf(newName).c_str(), "kvf", 0, temporary) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  // The reserved name is freed and made anew, so that a file someone else
  // put there meanwhile is never taken for ours.
  ::DeleteFileA(temporary);
  const HANDLE file = durabilityCalls.openFile(temporary, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) step.NoteTemporary(temporary);
  return file;
}

void Discard(const char* temporary) {
  unfinished_copy::Step step;
  unfinished_copy::RemoveNoted(temporary);
  step.NoteTemporary("");
}

BOOL CopyToNewName(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  const DWORD attributes = ::GetFileAttributesA(existing);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FailWith(ERROR_ACCESS_DENIED);
  if (failIfExists && ::GetFileAttributesA(newName) != INVALID_FILE_ATTRIBUTES) {
    return FailWith(ERROR_FILE_EXISTS);
  }
  Handle source(::CreateFileA(existing, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source.valid()) return FALSE;

  char temporary[MAX_PATH] = {};
  Handle copy(MakeNoted(newName, temporary));
  if (!copy.valid()) return FALSE;
  DWORD error = ERROR_SUCCESS;
  if (!CopyBytes(source.get(), copy.get()) || !KeepAttributesAndTimes(source.get(), copy.get()) ||
      !durabilityCalls.flushCopy(copy.get())) {
    error = ::GetLastError();
  } else {
    copy.Close();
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
  copy.Close();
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
