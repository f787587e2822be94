// The Windows operations on Windows: straight to kernel32, except the file
// copy, which keeps the promise that a backup is whole or absent.
#include "coverage/coverage_counts.h"
#include "files/copy_file.h"
#include "files/copy_file_win32.h"
#include "files/folder_turn_win32.h"
#include "files/links_win32.h"
#include "files/unfinished_copy.h"
#include "rtl/halt_request.h"
#include "win/win_api.h"

namespace platform {
namespace {

// Passes each call on to kernel32 with its arguments as given, except where a call names another
// routine: opening and moving files go through writeThroughCalls, copying through
// CopyFileWholeOrNot, clearing unfinished copies through deleteOnCloseCalls, and the console key
// wait also watches the halt event.
class Win32Api final : public win::Api {
 public:
  HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                     DWORD flags, HANDLE templateFile) override {
    // The void* security argument of win::Api is cast back to the kernel32 type here, as the
    // overlapped ones are in ReadFile and WriteFile.
    return files::writeThroughCalls.openFile(name, access, share,
                                             static_cast<LPSECURITY_ATTRIBUTES>(security),
                                             disposition, flags, templateFile);
  }
  BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
  HANDLE GetStdHandle(DWORD which) override { return ::GetStdHandle(which); }
  BOOL ReadFile(HANDLE handle, void* data, DWORD size, DWORD* read, LPVOID overlapped) override {
    return ::ReadFile(handle, data, size, read, static_cast<LPOVERLAPPED>(overlapped));
  }
  BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written,
                 LPVOID overlapped) override {
    return ::WriteFile(handle, data, size, written, static_cast<LPOVERLAPPED>(overlapped));
  }
  BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) override {
    return ::GetFileSizeEx(handle, size);
  }
  BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                        DWORD method) override {
    return ::SetFilePointerEx(handle, distance, newPosition, method);
  }
  BOOL FlushFileBuffers(HANDLE handle) override { return ::FlushFileBuffers(handle); }
  BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) override {
    return files::CopyFileWholeOrNot(existing, newName, failIfExists);
  }
  BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) override {
    return ::GetFileInformationByHandle(handle, info);
  }
  BOOL GetCopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info) override {
    return files::CopiedFileInformation(info);
  }
  // A link is a reparse point, also where Wine shows only the file it
  // leads to.
  DWORD GetFileAttributesA(LPCSTR name) override {
    // A failure is passed back as it is, with the last error the system set.
    const DWORD attributes = ::GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
    // Where the system already marks a reparse point, or the name leads nowhere else, the
    // attributes stand; otherwise the mark is added, so a link showing only archive (0x20) returns
    // 0x420.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !files::LeadsElsewhere(name)) {
      return attributes;
    }
    return attributes | FILE_ATTRIBUTE_REPARSE_POINT;
  }
  // Always fails as file not found, so no name in another case is ever offered on Windows.
  BOOL FindNameInOtherCase(LPCSTR, LPSTR, DWORD) override {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) override {
    return ::SetFileAttributesA(name, attributes);
  }
  BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) override {
    // The move goes through writeThroughCalls.putInPlace instead of ::MoveFileExA.
    return files::writeThroughCalls.putInPlace(existing, newName, flags);
  }
  DWORD GetLastError() override { return ::GetLastError(); }
  void SetLastError(DWORD code) override { ::SetLastError(code); }
  HANDLE CreateEventA(LPVOID security, BOOL manualReset, BOOL initialState, LPCSTR name) override {
    return ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(security), manualReset, initialState,
                          name);
  }
  BOOL SetEvent(HANDLE event) override { return ::SetEvent(event); }
  BOOL BeginFolderTurn(LPCSTR name) override {
    // The turn is asked for with win::FolderTurnWait as its wait, the same value the Linux and
    // macOS build uses.
    return files::folder_turn::Begin(name, win::FolderTurnWait);
  }
  void EndFolderTurn() override { files::folder_turn::End(); }
  void ClearUnfinishedCopies(LPCSTR newName) override { files::deleteOnCloseCalls.clear(newName); }

  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override {
    return ::GetConsoleMode(console, mode);
  }
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override {
    return ::SetConsoleMode(console, mode);
  }
  BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) override {
    return ::SetConsoleCtrlHandler(handler, add);
  }
  BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) override {
    return ::GetConsoleScreenBufferInfo(console, info);
  }
  BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin,
                           SMALL_RECT* region) override {
    return ::WriteConsoleOutputA(console, cells, size, origin, region);
  }
  BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                  COORD destination, const CHAR_INFO* fill) override {
    return ::ScrollConsoleScreenBufferA(console, scroll, clip, destination, fill);
  }
  BOOL SetConsoleCursorPosition(HANDLE console, COORD position) override {
    return ::SetConsoleCursorPosition(console, position);
  }
  BOOL ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count, DWORD* read) override {
    // Zeroed first, so every failure below leaves no record counted.
    if (read != nullptr) *read = 0;
    // INVALID_HANDLE_VALUE is also the process's own handle, which a wait
    // would take for a process that has not ended yet: wait for ever.
    if (console == INVALID_HANDLE_VALUE || console == nullptr) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // With bWaitAll FALSE the wait ends on whichever is signalled first; when both are, the lowest
    // index wins, so waiting input is read before a halt.
    const HANDLE waits[] = {console, rtl::HaltEvent()};
    const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    // Index 1 is the halt event: the read is abandoned with ERROR_OPERATION_ABORTED.
    if (woken == WAIT_OBJECT_0 + 1) {
      ::SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    // Any other result, such as WAIT_FAILED, fails with the last error the wait left.
    if (woken != WAIT_OBJECT_0) return FALSE;
    return ::ReadConsoleInputA(console, records, count, read);
  }
  BOOL Beep(DWORD frequency, DWORD duration) override { return ::Beep(frequency, duration); }
  // The unfinished copy is removed and the coverage counts written before the process ends, since
  // ::ExitProcess does not return to do either.
  [[noreturn]] void ExitProcess(UINT code) override {
    files::unfinished_copy::RemoveAndClose();
    coverage::WriteCounts();
    ::ExitProcess(code);
  }
  // Same order as ExitProcess; TerminateProcess on the current process ends it at once, so the
  // steps must come before it.
  [[noreturn]] void TerminateProcess(UINT code) override {
    files::unfinished_copy::RemoveAndClose();
    coverage::WriteCounts();
    ::TerminateProcess(::GetCurrentProcess(), code);
    ::ExitProcess(code);  // not reached: the call ends this process
  }
};

}  // namespace
}  // namespace platform

namespace win {

// One Win32Api for the whole process, made on the first call; C++ makes that first construction
// happen once even across threads.
Api& PlatformApi() {
  static platform::Win32Api api;
  return api;
}

}  // namespace win
