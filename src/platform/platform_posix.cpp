// The Windows operations on Linux and macOS: files on file descriptors, the
// console on the controlling terminal.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "coverage/coverage_counts.h"
#include "files/copy_file.h"
#include "files/copy_file_posix.h"
#include "platform/event_posix.h"
#include "files/file_information_posix.h"
#include "files/folder_turn_posix.h"
#include "files/held_file.h"
#include "files/leftovers_posix.h"
#include "files/move_file_posix.h"
#include "files/name_in_other_case_posix.h"
#include "files/unfinished_copy.h"
#include "rtl/halt_request.h"
#include "terminal/control_signals_posix.h"
#include "terminal/terminal_posix.h"
#include "win/handles_posix.h"
#include "win/last_error_posix.h"
#include "win/win_api.h"

namespace platform {
namespace {

using win::posix::FailWith;
using win::posix::FailWithErrno;

using terminal::Terminal;
using win::posix::FdFromHandle;
using win::posix::HandleFromFd;

int OpenFlags(DWORD access, DWORD disposition, DWORD flags) {
  int result = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const bool reads = (access & GENERIC_READ) != 0;
  const bool writes = (access & GENERIC_WRITE) != 0;
  result |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW:
      result |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      result |= O_CREAT | O_TRUNC;
      break;
    case OPEN_ALWAYS:
      result |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      result |= O_TRUNC;
      break;
    default:
      break;
  }
  if ((flags & FILE_FLAG_WRITE_THROUGH) != 0) {
    result |= O_DSYNC;
  }
  return result;
}

bool IsConsoleName(LPCSTR name) {
  return std::strcmp(name, "CONIN$") == 0 || std::strcmp(name, "CONOUT$") == 0;
}

// What is painted but not yet sent, before a step that may take time; there
// is none before the terminal is made, and making it here could fail.
void ShowPending() {
  if (Terminal* console = Terminal::Published()) console->ShowPending();
}

class PosixApi final : public win::Api {
 public:
  // As on Windows, writing to a closed pipe fails the write instead of
  // ending the process.
  PosixApi() { std::signal(SIGPIPE, SIG_IGN); }

  HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD /*share*/, LPVOID /*security*/,
                     DWORD disposition, DWORD flags, HANDLE /*templateFile*/) override {
    if (IsConsoleName(name)) {
      Terminal& console = Terminal::The();
      // From before the first change to the terminal's settings, a signal
      // must find someone to put them back; without that, no change.
      if (!terminal::signals::Start()) {
        FailWith(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
      }
      return console.Open(name);
    }
    ShowPending();
    // Non-blocking only for the open itself, so that a FIFO cannot hang us.
    int fd;
    do {
      fd = ::open(name, OpenFlags(access, disposition, flags), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      FailWithErrno(errno);
      return INVALID_HANDLE_VALUE;
    }
    // A patcher only ever wants regular files: a folder, a device or a pipe
    // under the target's name is refused here, before anything reads it.
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
      const int error = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EACCES;
      ::close(fd);
      FailWithErrno(error);
      return INVALID_HANDLE_VALUE;
    }
    // As Windows refuses to open a running program's file for writing, or
    // for the removal of its name.
    if ((access & (GENERIC_WRITE | DELETE)) != 0 && files::HeldElsewhere(fd)) {
      ::close(fd);
      FailWith(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return HandleFromFd(fd);
  }

  BOOL CloseHandle(HANDLE handle) override {
    if (Terminal::IsConsoleHandle(handle)) return Terminal::The().Close(handle);
    const int fd = FdFromHandle(handle);
    if (fd < 0) {
      return FailWith(ERROR_INVALID_HANDLE);
    }
    // Linux releases the descriptor even when close reports EINTR.
    if (::close(fd) != 0 && errno != EINTR) {
      return FailWithErrno(errno);
    }
    return TRUE;
  }

  HANDLE GetStdHandle(DWORD which) override {
    if (which == STD_INPUT_HANDLE) return HandleFromFd(STDIN_FILENO);
    if (which == STD_OUTPUT_HANDLE) return HandleFromFd(STDOUT_FILENO);
    if (which == STD_ERROR_HANDLE) return HandleFromFd(STDERR_FILENO);
    FailWith(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  BOOL ReadFile(HANDLE handle, void* data, DWORD size, DWORD* read,
                LPVOID /*overlapped*/) override {
    if (read != nullptr) *read = 0;
    const int fd = FdFromHandle(handle);
    if (fd < 0) return FailWith(ERROR_INVALID_HANDLE);
    ssize_t n;
    do {
      n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailWithErrno(errno);
    if (read != nullptr) *read = static_cast<DWORD>(n);
    return TRUE;
  }

  BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written,
                 LPVOID /*overlapped*/) override {
    if (Terminal::IsConsoleHandle(handle))
      return Terminal::The().WriteText(handle, data, size, written);
    ShowPending();  // also keeps the console and standard output in order
    const int fd = FdFromHandle(handle);
    DWORD done = 0;
    BOOL result = TRUE;
    if (fd < 0) {
      result = FailWith(ERROR_INVALID_HANDLE);
    }
    while (result && done < size) {
      const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = FailWithErrno(errno);
      } else if (n == 0) {
        break;
      } else {
        done += static_cast<DWORD>(n);
      }
    }
    if (written != nullptr) *written = done;
    return result;
  }

  BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) override {
    struct stat info {};
    if (::fstat(FdFromHandle(handle), &info) != 0) {
      return FailWithErrno(errno);
    }
    size->QuadPart = info.st_size;
    return TRUE;
  }

  BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                        DWORD method) override {
    const int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
    const off_t position = ::lseek(FdFromHandle(handle), distance.QuadPart, whence);
    if (position < 0) {
      return errno == EINVAL ? FailWith(ERROR_NEGATIVE_SEEK) : FailWithErrno(errno);
    }
    if (newPosition != nullptr) newPosition->QuadPart = position;
    return TRUE;
  }

  BOOL FlushFileBuffers(HANDLE handle) override {
    ShowPending();
    return ::fsync(FdFromHandle(handle)) == 0 ? TRUE : FailWithErrno(errno);
  }

  BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) override {
    ShowPending();
    return files::CopyFileWholeOrNot(existing, newName, failIfExists);
  }

  BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) override {
    struct stat file {};
    if (::fstat(FdFromHandle(handle), &file) != 0) return FailWithErrno(errno);
    *info = files::InformationOf(file);
    return TRUE;
  }

  BOOL GetCopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info) override {
    return files::CopiedFileInformation(info);
  }

  // Of the name itself, as Windows': a link is a reparse point, whatever it
  // leads to; anything but a file, a folder or a link is a device. A file's
  // mode is no read-only attribute: it is its permissions, which Windows
  // keeps apart, and it does not keep the file from being replaced.
  DWORD GetFileAttributesA(LPCSTR name) override {
    struct stat file {};
    if (::lstat(name, &file) != 0) {
      FailWithErrno(errno);
      return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISLNK(file.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
    if (S_ISDIR(file.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (!S_ISREG(file.st_mode)) return FILE_ATTRIBUTE_DEVICE;
    return FILE_ATTRIBUTE_NORMAL;
  }

  BOOL FindNameInOtherCase(LPCSTR name, LPSTR found, DWORD size) override {
    const std::string other = files::NameInOtherCase(name);
    if (other.empty() || other.size() >= size) return FailWith(ERROR_FILE_NOT_FOUND);
    other.copy(found, other.size());
    found[other.size()] = '\0';
    return TRUE;
  }

  // Linux and macOS files keep none of the attributes that can be set, so
  // setting them changes nothing; read-only, which would have to change the
  // permissions, is refused.
  BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) override {
    struct stat file {};
    if (::lstat(name, &file) != 0) return FailWithErrno(errno);
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? FailWith(ERROR_NOT_SUPPORTED) : TRUE;
  }

  BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) override {
    ShowPending();
    return files::MoveFileReplacing(existing, newName, flags);
  }

  DWORD GetLastError() override { return win::posix::LastError(); }
  void SetLastError(DWORD code) override { win::posix::SetLastError(code); }
  HANDLE CreateEventA(LPVOID /*security*/, BOOL /*manualReset*/, BOOL initialState,
                      LPCSTR /*name*/) override {
    return events::Create(initialState != FALSE);  // every one is manual-reset
  }
  BOOL SetEvent(HANDLE event) override { return events::Set(event); }
  BOOL BeginFolderTurn(LPCSTR name) override {
    ShowPending();
    const bool had = files::FolderTurn::Begin(files::leftovers::FolderOf(name),
                                              std::chrono::milliseconds(win::FolderTurnWait));
    return had ? TRUE : FailWithErrno(errno);
  }
  void EndFolderTurn() override { files::FolderTurn::End(); }
  void ClearUnfinishedCopies(LPCSTR newName) override { files::namelessCopyCalls.clear(newName); }

  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override {
    return Terminal::The().GetMode(console, mode);
  }
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override {
    return Terminal::The().SetMode(console, mode);
  }
  BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) override {
    return terminal::signals::SetCtrlHandler(handler, add);
  }
  BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) override {
    return Terminal::The().GetInfo(console, info);
  }
  BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin,
                           SMALL_RECT* region) override {
    return Terminal::The().WriteOutput(console, cells, size, origin, region);
  }
  BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                  COORD destination, const CHAR_INFO* fill) override {
    return Terminal::The().Scroll(console, scroll, clip, destination, fill);
  }
  BOOL SetConsoleCursorPosition(HANDLE console, COORD position) override {
    return Terminal::The().SetCursor(console, position);
  }
  BOOL ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count, DWORD* read) override {
    return Terminal::The().ReadInput(console, records, count, read,
                                     events::ReadableWhenSet(rtl::HaltEvent()));
  }
  BOOL Beep(DWORD, DWORD) override { return Terminal::The().Bell(); }
  [[noreturn]] void ExitProcess(UINT code) override {
    files::unfinished_copy::RemoveAndClose();
    if (Terminal* console = Terminal::Published()) console->RestoreAtExit();
    coverage::WriteCounts();
    ::_exit(static_cast<int>(code));
  }
  [[noreturn]] void TerminateProcess(UINT code) override {
    files::unfinished_copy::RemoveAndClose();
    if (Terminal* console = Terminal::Published()) console->RestoreFromSignal();
    coverage::WriteCounts();
    ::_exit(static_cast<int>(code));
  }
};

}  // namespace
}  // namespace platform

namespace win {

Api& PlatformApi() {
  static platform::PosixApi api;
  return api;
}

}  // namespace win
