// The Windows operations the program calls, under their Windows names.
//
// Every call goes through the installed Api: by default the platform's own
// (kernel32 on Windows, our terminal and file layer elsewhere), or a
// stand-in such as the in-memory console that tests install.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "win/win_types_posix.h"
#endif

namespace win {

struct Api {
  virtual ~Api() = default;

  virtual HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security,
                             DWORD disposition, DWORD flags, HANDLE templateFile) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  virtual HANDLE GetStdHandle(DWORD which) = 0;
  virtual BOOL ReadFile(HANDLE handle, void* data, DWORD size, DWORD* read, LPVOID overlapped) = 0;
  virtual BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written,
                         LPVOID overlapped) = 0;
  virtual BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) = 0;
  virtual BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                                DWORD method) = 0;
  virtual BOOL FlushFileBuffers(HANDLE handle) = 0;
  virtual BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) = 0;
  virtual BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) = 0;
  // Not Windows': what GetFileInformationByHandle tells of the file the
  // last CopyFileA read from, so that the file patched can be told to be
  // the one backed up, whatever was renamed meanwhile. FALSE, with
  // ERROR_FILE_NOT_FOUND, unless that copy succeeded.
  virtual BOOL GetCopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info) = 0;
  virtual DWORD GetFileAttributesA(LPCSTR name) = 0;
  // Not Windows': where a file system tells names apart by their case alone
  // (Linux's), the name of a file beside `name` that differs from it only
  // in case, such as a KORVANE.EXE copied from a CD, into `found` (`size`
  // bytes with its end). FALSE, with ERROR_FILE_NOT_FOUND, where there is
  // none, and always on Windows, where such a name is the same name.
  virtual BOOL FindNameInOtherCase(LPCSTR name, LPSTR found, DWORD size) = 0;
  virtual BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) = 0;
  virtual BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) = 0;
  virtual DWORD GetLastError() = 0;
  virtual void SetLastError(DWORD code) = 0;
  virtual HANDLE CreateEventA(LPVOID security, BOOL manualReset, BOOL initialState,
                              LPCSTR name) = 0;
  virtual BOOL SetEvent(HANDLE event) = 0;
  // Not Windows': runs of korvfix in one folder take turns at its files, so
  // that no other run is reading the target for its own copy when the run
  // that made the backup opens it for writing. BeginFolderTurn waits until
  // no other run has the turn of the folder that holds `name`, for
  // FolderTurnWait at most, and keeps the others waiting until EndFolderTurn
  // or the end of this process. FALSE where it was not had (another run is
  // stuck with it on a hung drive; a folder that cannot be locked): the run
  // goes on without it. A break ends the wait: FALSE, with
  // ERROR_OPERATION_ABORTED.
  virtual BOOL BeginFolderTurn(LPCSTR name) = 0;
  // Not Windows': removes what a run killed in the middle of its copy to
  // `newName` left beside it, as CopyFileA does before it copies; for a run
  // that stops before its copy, so that the rest is cleared all the same.
  virtual void ClearUnfinishedCopies(LPCSTR newName) = 0;
  virtual void EndFolderTurn() = 0;

  virtual BOOL GetConsoleMode(HANDLE console, DWORD* mode) = 0;
  virtual BOOL SetConsoleMode(HANDLE console, DWORD mode) = 0;
  virtual BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) = 0;
  virtual BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) = 0;
  virtual BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin,
                                   SMALL_RECT* region) = 0;
  virtual BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll,
                                          const SMALL_RECT* clip, COORD destination,
                                          const CHAR_INFO* fill) = 0;
  virtual BOOL SetConsoleCursorPosition(HANDLE console, COORD position) = 0;
  // As Windows', but a break ends the wait: FALSE, with
  // ERROR_OPERATION_ABORTED.
  virtual BOOL ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count,
                                 DWORD* read) = 0;
  virtual BOOL Beep(DWORD frequency, DWORD duration) = 0;
  // Both end this process. ExitProcess, on the main thread, first puts back
  // what the platform holds (the terminal, an unfinished backup copy);
  // TerminateProcess(GetCurrentProcess(), code), from any thread while the
  // main thread may be stuck anywhere, only with calls that cannot wait on
  // it.
  [[noreturn]] virtual void ExitProcess(UINT code) = 0;
  [[noreturn]] virtual void TerminateProcess(UINT code) = 0;
};

// The platform's own implementation; each platform file defines it.
Api& PlatformApi();

// Routes every call below to `api`; nullptr goes back to the platform's.
void InstallApi(Api* api);
// What InstallApi last installed (nullptr: the platform's).
Api* InstalledApi();

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
HANDLE GetStdHandle(DWORD which);
BOOL ReadFile(HANDLE handle, void* data, DWORD size, DWORD* read, LPVOID overlapped);
BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written, LPVOID overlapped);
BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size);
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method);
BOOL FlushFileBuffers(HANDLE handle);
BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists);
BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info);
BOOL GetCopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info);
DWORD GetFileAttributesA(LPCSTR name);
BOOL FindNameInOtherCase(LPCSTR name, LPSTR found, DWORD size);
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags);
DWORD GetLastError();
void SetLastError(DWORD code);
HANDLE CreateEventA(LPVOID security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL BeginFolderTurn(LPCSTR name);
void ClearUnfinishedCopies(LPCSTR newName);
void EndFolderTurn();

// How long BeginFolderTurn waits for a turn another run has: far longer than
// a run's file work takes, even on a slow drive.
inline constexpr DWORD FolderTurnWait = 10000;  // milliseconds

BOOL GetConsoleMode(HANDLE console, DWORD* mode);
BOOL SetConsoleMode(HANDLE console, DWORD mode);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin,
                         SMALL_RECT* region);
BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                COORD destination, const CHAR_INFO* fill);
BOOL SetConsoleCursorPosition(HANDLE console, COORD position);
BOOL ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count, DWORD* read);
BOOL Beep(DWORD frequency, DWORD duration);
[[noreturn]] void ExitProcess(UINT code);
[[noreturn]] void TerminateProcess(UINT code);

}  // namespace win
