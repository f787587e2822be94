// The platform's own calls behind an Api of their own, for a test program
// that changes one or two of them: it derives from this and overrides only
// those.
#pragma once

#include <cstdlib>

#include "win/win_api.h"

namespace testing_support {

// Each override passes its arguments unchanged to the platform's Api and returns its result
// unchanged, so a derived test class calls ForwardingApi's version to reach the platform for the
// calls it does not fake.
class ForwardingApi : public win::Api {
 public:
  HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                     DWORD flags, HANDLE templateFile) override {
    // Security, flags and template handle go through as given, including null pointers.
    return platform_.CreateFileA(name, access, share, security, disposition, flags, templateFile);
  }
  BOOL CloseHandle(HANDLE handle) override { return platform_.CloseHandle(handle); }
  HANDLE GetStdHandle(DWORD which) override { return platform_.GetStdHandle(which); }
  BOOL ReadFile(HANDLE handle, void* data, DWORD size, DWORD* read, LPVOID overlapped) override {
    return platform_.ReadFile(handle, data, size, read, overlapped);
  }
  BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written,
                 LPVOID overlapped) override {
    return platform_.WriteFile(handle, data, size, written, overlapped);
  }
  BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) override {
    return platform_.GetFileSizeEx(handle, size);
  }
  BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                        DWORD method) override {
    return platform_.SetFilePointerEx(handle, distance, newPosition, method);
  }
  BOOL FlushFileBuffers(HANDLE handle) override { return platform_.FlushFileBuffers(handle); }
  // failIfExists is passed as is; refusing an existing target is left to the platform.
  BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) override {
    return platform_.CopyFileA(existing, newName, failIfExists);
  }
  BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) override {
    return platform_.GetFileInformationByHandle(handle, info);
  }
  // Forwarded like the rest; this class adds no behaviour to it.
  BOOL GetCopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info) override {
    return platform_.GetCopiedFileInformation(info);
  }
  DWORD GetFileAttributesA(LPCSTR name) override { return platform_.GetFileAttributesA(name); }
  BOOL FindNameInOtherCase(LPCSTR name, LPSTR found, DWORD size) override {
    return platform_.FindNameInOtherCase(name, found, size);
  }
  BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) override {
    return platform_.SetFileAttributesA(name, attributes);
  }
  BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) override {
    return platform_.MoveFileExA(existing, newName, flags);
  }
  // The error code lives in the platform object; an override that fails without calling the
  // platform should set its code through SetLastError, or GetLastError returns whatever the
  // platform last stored.
  DWORD GetLastError() override { return platform_.GetLastError(); }
  void SetLastError(DWORD code) override { platform_.SetLastError(code); }
  HANDLE CreateEventA(LPVOID security, BOOL manualReset, BOOL initialState, LPCSTR name) override {
    return platform_.CreateEventA(security, manualReset, initialState, name);
  }
  BOOL SetEvent(HANDLE event) override { return platform_.SetEvent(event); }
  // The three folder-turn calls forward one by one, so an override of one leaves the others
  // reaching the platform; a derived class that changes one must keep them in the order the
  // callers use.
  BOOL BeginFolderTurn(LPCSTR name) override { return platform_.BeginFolderTurn(name); }
  void ClearUnfinishedCopies(LPCSTR newName) override { platform_.ClearUnfinishedCopies(newName); }
  void EndFolderTurn() override { platform_.EndFolderTurn(); }
  // The console calls forward too, so a test that fakes only files still has the real console.
  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override {
    return platform_.GetConsoleMode(console, mode);
  }
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override {
    return platform_.SetConsoleMode(console, mode);
  }
  BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) override {
    return platform_.SetConsoleCtrlHandler(handler, add);
  }
  BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) override {
    return platform_.GetConsoleScreenBufferInfo(console, info);
  }
  BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin,
                           SMALL_RECT* region) override {
    return platform_.WriteConsoleOutputA(console, cells, size, origin, region);
  }
  BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                  COORD destination, const CHAR_INFO* fill) override {
    return platform_.ScrollConsoleScreenBufferA(console, scroll, clip, destination, fill);
  }
  BOOL SetConsoleCursorPosition(HANDLE console, COORD position) override {
    return platform_.SetConsoleCursorPosition(console, position);
  }
  BOOL ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count, DWORD* read) override {
    return platform_.ReadConsoleInputA(console, records, count, read);
  }
  // Beep is forwarded like any other call, with its frequency and duration unchanged.
  BOOL Beep(DWORD frequency, DWORD duration) override {
    return platform_.Beep(frequency, duration);
  }
  // The compiler does not see a virtual call as one that never returns.
  [[noreturn]] void ExitProcess(UINT code) override {
    platform_.ExitProcess(code);
    // Returning from a [[noreturn]] function is undefined behaviour, so if the forwarded call ever
    // returns the process is ended here instead.
    std::abort();
  }
  [[noreturn]] void TerminateProcess(UINT code) override {
    platform_.TerminateProcess(code);
    // The same guard as in ExitProcess, in case the platform's termination returns.
    std::abort();
  }

 private:
  // Bound once, when the object is built, to whatever PlatformApi returns at that moment; the
  // reference must outlive this object.
  win::Api& platform_ = win::PlatformApi();
};

}  // namespace testing_support
