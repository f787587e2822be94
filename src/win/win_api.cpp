/*
 * Every Windows operation the program calls is routed here to an Api object: the one installed by
 * a test, else the platform's. Each wrapper looks the object up again through Current and passes
 * its arguments and its result through unchanged, so an install takes effect from the next call
 * on. The two exit calls end with abort, so neither can come back to its caller.
 */
#include "win/win_api.h"

#include <atomic>
#include <cstdlib>

namespace win {
namespace {

// Installed by tests on the main thread; read by a break's thread too.
std::atomic<Api*> installed{nullptr};

// The installed Api, or PlatformApi() while none is; the acquire load pairs with InstallApi's
// release, so a break's thread that sees the pointer also sees the object it points at fully made.
Api& Current() {
  Api* const api = installed.load(std::memory_order_acquire);
  return api != nullptr ? *api : PlatformApi();
}

}  // namespace

// Null goes back to the platform's Api. Only the pointer is kept and nothing here deletes it, so
// the object must outlive every call that may still reach it.
void InstallApi(Api* api) {
  installed.store(api, std::memory_order_release);
}

// Null while none is installed; unlike Current, this never falls back to the platform's.
Api* InstalledApi() {
  return installed.load(std::memory_order_acquire);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  // Current is looked up once per call: an Api installed while this call runs does not reach it,
  // but the next call goes to the new one.
  return Current().CreateFileA(name, access, share, security, disposition, flags, templateFile);
}
BOOL CloseHandle(HANDLE handle) {
  return Current().CloseHandle(handle);
}
HANDLE GetStdHandle(DWORD which) {
  return Current().GetStdHandle(which);
}
BOOL ReadFile(HANDLE handle, void* data, DWORD size, DWORD* read, LPVOID overlapped) {
  return Current().ReadFile(handle, data, size, read, overlapped);
}
BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written, LPVOID overlapped) {
  return Current().WriteFile(handle, data, size, written, overlapped);
}
BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  return Current().GetFileSizeEx(handle, size);
}
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method) {
  return Current().SetFilePointerEx(handle, distance, newPosition, method);
}
BOOL FlushFileBuffers(HANDLE handle) {
  return Current().FlushFileBuffers(handle);
}
BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  return Current().CopyFileA(existing, newName, failIfExists);
}
BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return Current().GetFileInformationByHandle(handle, info);
}
BOOL GetCopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info) {
  return Current().GetCopiedFileInformation(info);
}
DWORD GetFileAttributesA(LPCSTR name) {
  return Current().GetFileAttributesA(name);
}
BOOL FindNameInOtherCase(LPCSTR name, LPSTR found, DWORD size) {
  return Current().FindNameInOtherCase(name, found, size);
}
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  return Current().SetFileAttributesA(name, attributes);
}
BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
  return Current().MoveFileExA(existing, newName, flags);
}
// Read from whichever Api is current now, so it reports an earlier call's failure only if the same
// Api served both.
DWORD GetLastError() {
  return Current().GetLastError();
}
void SetLastError(DWORD code) {
  Current().SetLastError(code);
}
BOOL BeginFolderTurn(LPCSTR name) {
  return Current().BeginFolderTurn(name);
}
void ClearUnfinishedCopies(LPCSTR newName) {
  Current().ClearUnfinishedCopies(newName);
}
void EndFolderTurn() {
  Current().EndFolderTurn();
}
HANDLE CreateEventA(LPVOID security, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return Current().CreateEventA(security, manualReset, initialState, name);
}
BOOL SetEvent(HANDLE event) {
  return Current().SetEvent(event);
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
  return Current().GetConsoleMode(console, mode);
}
BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  return Current().SetConsoleMode(console, mode);
}
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  return Current().SetConsoleCtrlHandler(handler, add);
}
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
  return Current().GetConsoleScreenBufferInfo(console, info);
}
BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin,
                         SMALL_RECT* region) {
  return Current().WriteConsoleOutputA(console, cells, size, origin, region);
}
BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                COORD destination, const CHAR_INFO* fill) {
  return Current().ScrollConsoleScreenBufferA(console, scroll, clip, destination, fill);
}
BOOL SetConsoleCursorPosition(HANDLE console, COORD position) {
  return Current().SetConsoleCursorPosition(console, position);
}
BOOL ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count, DWORD* read) {
  return Current().ReadConsoleInputA(console, records, count, read);
}
BOOL Beep(DWORD frequency, DWORD duration) {
  return Current().Beep(frequency, duration);
}
// Never returns: the Api ends the process, or the abort after it does.
void ExitProcess(UINT code) {
  Current().ExitProcess(code);
  std::abort();  // an Api whose ExitProcess returned broke its promise
}
// The same rule as ExitProcess: if the Api's TerminateProcess returns, abort ends the process.
void TerminateProcess(UINT code) {
  Current().TerminateProcess(code);
  std::abort();
}

}  // namespace win
