// The whole-or-nothing copy on Windows: the bytes are copied into a
// temporary file by this code itself, which takes every failed read for a
// failure (Wine's CopyFile takes one for the end of the file), flushed, and
// then moved into place without replacing anything. Until the copy is
// whole the system is to delete it if the process dies, and the run keeps
// it open until it has its name, so that no other run clears it.
#include "files/copy_file.h"
#include "files/copy_file_win32.h"
#include "files/leftovers_win32.h"
#include "files/unfinished_copy.h"
#include "rtl/halt.h"
#include "rtl/halt_request.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace files {

WriteThroughCalls writeThroughCalls{::CreateFileA, ::FlushFileBuffers, ::MoveFileExA};
ReadCalls readCalls{::ReadFile};
DeleteOnCloseCalls deleteOnCloseCalls{leftovers::MarkForDeletion, leftovers::Clear};

namespace {

// What the last copy read from, once it has succeeded; only the main thread
// copies.
std::optional<BY_HANDLE_FILE_INFORMATION> copied;

constexpr unsigned NameAttempts = 16;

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

// Copies exactly `size` bytes from the current positions: what the
// target's size said as it was opened, which a backup must hold whole. FALSE
// with the system's error, ERROR_HANDLE_EOF where the source ends first,
// ERROR_FILE_INVALID where it goes on past it, or ERROR_OPERATION_ABORTED
// once a halt is asked for between chunks.
BOOL CopyBytes(HANDLE from, HANDLE to, LONGLONG size) {
  const auto buffer = std::make_unique<char[]>(ChunkSize);
  for (LONGLONG left = size;;) {
    if (rtl::HaltRequested()) return FailWith(ERROR_OPERATION_ABORTED);
    // Past the size one byte is asked for: any at all and the file is not
    // what it was.
    const DWORD want = left > 0 ? static_cast<DWORD>(std::min<LONGLONG>(left, ChunkSize)) : 1;
    DWORD got = 0;
    if (!readCalls.readFile(from, buffer.get(), want, &got, nullptr)) return FALSE;
    if (got == 0) return left == 0 ? TRUE : FailWith(ERROR_HANDLE_EOF);
    if (left == 0) return FailWith(ERROR_FILE_INVALID);
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!::WriteFile(to, buffer.get() + done, got - done, &put, nullptr)) return FALSE;
      if (put == 0) return FailWith(ERROR_WRITE_FAULT);
      done += put;
    }
    left -= got;
  }
}

// The source's times, and its attributes but for read-only, which is given
// once the deletion mark is off: the system does not delete a read-only
// file. Set on the copy before its flush, so that they are on the disk too.
BOOL KeepAttributesAndTimes(HANDLE from, HANDLE to, DWORD& readOnly) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(from, FileBasicInfo, &info, sizeof info)) return FALSE;
  info.CreationTime.QuadPart = 0;  // 0: left as it is, the copy's own
  info.ChangeTime.QuadPart = 0;
  readOnly = info.FileAttributes & FILE_ATTRIBUTE_READONLY;
  info.FileAttributes = leftovers::WithReadOnly(info.FileAttributes, false);
  return ::SetFileInformationByHandle(to, FileBasicInfo, &info, sizeof info);
}

// Makes the temporary file beside `newName`, marks it for deletion and
// notes it for a halt's last resort, as one step: a last resort in between
// would leave it behind. Others may rename and delete it while it is open,
// so that it can be moved into place still open; a run clearing leftovers
// opens what it removes alone, which a file open here never lets it.
HANDLE MakeNoted(const char* newName, std::string& temporary) {
  unfinished_copy::Step step;
  if (!step.Allowed()) {
    ::SetLastError(ERROR_OPERATION_ABORTED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < NameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = leftovers::TemporaryNameFor(newName, attempt);
    file = writeThroughCalls.openFile(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    temporary.clear();
    return file;
  }
  // Where the mark cannot be had, the next run's clearing stands in for it.
  deleteOnCloseCalls.markForDeletion(file, TRUE);
  step.NoteTemporary(temporary);
  return file;
}

void Discard(const std::string& temporary) {
  unfinished_copy::Step step;
  if (!temporary.empty()) unfinished_copy::RemoveNoted(temporary.c_str());
  step.NoteTemporary("");
}

// Whole and on the disk, the copy is no longer to be deleted; its name is
// given while it is still open.
BOOL Finish(HANDLE copy, DWORD readOnly) {
  if (!deleteOnCloseCalls.markForDeletion(copy, FALSE)) return FALSE;
  return readOnly == 0 || (leftovers::SetReadOnly(copy, true) && writeThroughCalls.flushCopy(copy));
}

BOOL CopyToNewName(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  // What a killed run left goes first, whatever this run comes to.
  deleteOnCloseCalls.clear(newName);
  const DWORD attributes = ::GetFileAttributesA(existing);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FailWith(ERROR_ACCESS_DENIED);
  if (failIfExists && ::GetFileAttributesA(newName) != INVALID_FILE_ATTRIBUTES) {
    return FailWith(ERROR_FILE_EXISTS);
  }
  Handle source(::CreateFileA(existing, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source.valid()) return FALSE;
  BY_HANDLE_FILE_INFORMATION read{};
  LARGE_INTEGER size{};
  if (!::GetFileInformationByHandle(source.get(), &read) || !::GetFileSizeEx(source.get(), &size)) {
    return FALSE;
  }

  std::string temporary;
  Handle copy(MakeNoted(newName, temporary));
  if (!copy.valid()) return FALSE;
  DWORD error = ERROR_SUCCESS;
  DWORD readOnly = 0;
  bool made = CopyBytes(source.get(), copy.get(), size.QuadPart) &&
              KeepAttributesAndTimes(source.get(), copy.get(), readOnly);
  if (made) {
    // Read whole: the target is let go before the slow flush, since another
    // run cannot open it for writing while this one has it open.
    source.Close();
    made = writeThroughCalls.flushCopy(copy.get()) && Finish(copy.get(), readOnly);
  }
  if (!made) {
    error = ::GetLastError();
  } else {
    const DWORD replace = failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING;
    unfinished_copy::Step step;
    if (!step.Allowed()) {
      error = ERROR_OPERATION_ABORTED;
    } else if (writeThroughCalls.putInPlace(temporary.c_str(), newName,
                                            replace | MOVEFILE_WRITE_THROUGH)) {
      step.NoteTemporary("");
      copied = read;
      return TRUE;
    } else {
      error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    }
  }
  copy.Close();
  Discard(temporary);
  return FailWith(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
}

}  // namespace

BOOL CopyFileWholeOrNot(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  copied.reset();
  const BOOL done = CopyToNewName(existing, newName, failIfExists);
  const DWORD error = ::GetLastError();
  // The end of the copy is a step of the main thread: a copy cut short by a
  // halt ends here, once its files are gone.
  rtl::HaltIfRequested();
  ::SetLastError(error);
  return done;
}

BOOL CopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info) {
  if (!copied) return FailWith(ERROR_FILE_NOT_FOUND);
  *info = *copied;
  return TRUE;
}

}  // namespace files
