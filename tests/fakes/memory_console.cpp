/*
 * Implements win::Api for tests: console calls act on an in-memory screen, input queue and mode
 * table, while file, copy, move, event and folder-turn calls pass on to win::PlatformApi() and so
 * touch the real disk. Install routes the program's win:: calls here and remembers what was
 * installed before; Uninstall, also run by the destructor, puts that back. Most calls first add a
 * line to callLog_ and then ask Fails whether a test's FailCall or FailEvery makes them fail with
 * a chosen error; errors, injected or from the platform, are kept in lastError_. Console handles
 * are fixed values added to openConsoleHandles_ when opened; disk handles are whatever the
 * platform returned, kept in diskHandles_.
 */
#include "fakes/memory_console.h"

#include <cstdio>

#include "console/key_decoder.h"
#include "rtl/halt_request.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace fakes {

MemoryConsole::MemoryConsole(SHORT columns, SHORT rows, WORD attributes)
    : screen_(columns, rows, attributes), attributes_(attributes) {}

MemoryConsole::~MemoryConsole() {
  Uninstall();
}

// A second Install returns early, so replaced_ is never overwritten with this fake itself and
// Uninstall can still restore the earlier Api.
void MemoryConsole::Install() {
  if (installed_) return;
  replaced_ = win::InstalledApi();
  win::InstallApi(this);
  installed_ = true;
}

// replaced_ may be nullptr, which puts the platform's own Api back; because the destructor calls
// this, a fake going out of scope does not stay installed.
void MemoryConsole::Uninstall() {
  if (!installed_) return;
  win::InstallApi(replaced_);
  installed_ = false;
}

// Goes through this fake's own CreateFileA, so the open is logged, can be failed by
// Call::OpenConsole, and registers the handle.
HANDLE MemoryConsole::OpenInput() {
  return CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE MemoryConsole::OpenOutput() {
  return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The first `skip` calls still succeed and the next one fails, after which the entry is removed:
// with skip 2, the third call fails. Any earlier failure set for the same call is replaced.
void MemoryConsole::FailCall(Call call, DWORD error, int skip) {
  failures_[call] = Failure{skip, error, false};
}

// Marked `every`, so Fails never removes it and the call fails each time from now on.
void MemoryConsole::FailEvery(Call call, DWORD error) {
  failures_[call] = Failure{0, error, true};
}

// Affects only the next disk write that passes its checks: with bytes 10, a 100-byte write hands
// the platform 10 bytes. Writes to standard output or the console do not use it up.
void MemoryConsole::ShortenNextWrite(DWORD bytes) {
  shortWrite_ = bytes;
  shortenNextWrite_ = true;
}

void MemoryConsole::QueueInput(const INPUT_RECORD& record) {
  input_.push_back(record);
}

void MemoryConsole::QueueKey(WORD virtualKey, char ascii, DWORD controlState) {
  input_.push_back(console::KeyDownRecord(virtualKey, ascii, controlState));
}

// Trailing blanks are dropped; for an all-blank row find_last_not_of gives npos, which plus one
// wraps to 0, so the whole text is erased and "" is returned.
std::string MemoryConsole::RowText(int y) const {
  std::string text;
  for (int x = 0; x < Columns(); ++x) text += Cell(x, y).Char.AsciiChar;
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// With skip 1 the first call decrements skip to 0 and succeeds; on the second, skip is 0, so the
// error is recorded and the entry erased. An `every` failure never looks at skip.
bool MemoryConsole::Fails(Call call) {
  const auto found = failures_.find(call);
  if (found == failures_.end()) return false;
  Failure& failure = found->second;
  if (!failure.every && failure.skip-- > 0) return false;
  lastError_ = failure.error;
  if (!failure.every) failures_.erase(found);
  return true;
}

BOOL MemoryConsole::Fail(DWORD error) {
  lastError_ = error;
  return FALSE;
}

// Copies the platform's error only on failure, so a success leaves lastError_ as it was.
BOOL MemoryConsole::FromPlatform(BOOL result) {
  if (!result) lastError_ = win::PlatformApi().GetLastError();
  return result;
}

HANDLE MemoryConsole::CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security,
                                  DWORD disposition, DWORD flags, HANDLE templateFile) {
  // A look at a file (read alone) is told apart from an open that may change it.
  const bool looks = (access & (GENERIC_WRITE | DELETE)) == 0 && std::strcmp(name, "CONIN$") != 0 &&
                     std::strcmp(name, "CONOUT$") != 0;
  // For example "CreateFileA name to read" for a read-only look, or without the suffix for an open
  // that may write.
  callLog_.push_back(std::string("CreateFileA ") + name + (looks ? " to read" : ""));
  // The console names never reach the platform; both are served from fixed handles.
  if (std::strcmp(name, "CONIN$") == 0 || std::strcmp(name, "CONOUT$") == 0) {
    if (Fails(Call::OpenConsole)) return INVALID_HANDLE_VALUE;
    if (onOpenConsole_) onOpenConsole_();
    // Index 3 tells "CONIN$" ('I') from "CONOUT$" ('O').
    const HANDLE handle = name[3] == 'I' ? InputHandle : OutputHandle;
    // A set, so opening the same console twice still leaves one entry and one CloseHandle closes
    // it.
    openConsoleHandles_.insert(handle);
    return handle;
  }
  // An injected failure returns before the platform is called, so no file is created or opened.
  if (Fails(Call::CreateFileA)) return INVALID_HANDLE_VALUE;
  const HANDLE handle = win::PlatformApi().CreateFileA(name, access, share, security, disposition,
                                                       flags, templateFile);
  if (handle == INVALID_HANDLE_VALUE) {
    lastError_ = win::PlatformApi().GetLastError();
  } else {
    // Only handles the platform actually opened are tracked, so later calls can refuse any others.
    diskHandles_.insert(handle);
  }
  return handle;
}

BOOL MemoryConsole::CloseHandle(HANDLE handle) {
  callLog_.push_back("CloseHandle");
  if (Fails(Call::CloseHandle)) return FALSE;
  // Console handles close without involving the platform; closing one a second time falls through
  // to ERROR_INVALID_HANDLE.
  if (openConsoleHandles_.erase(handle) != 0) return TRUE;
  if (diskHandles_.erase(handle) != 0) return FromPlatform(win::PlatformApi().CloseHandle(handle));
  return Fail(ERROR_INVALID_HANDLE);
}

// The standard handles are fixed values, not logged and not counted as open consoles; any other id
// yields INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER.
HANDLE MemoryConsole::GetStdHandle(DWORD which) {
  if (which == STD_INPUT_HANDLE) return StdInput;
  if (which == STD_OUTPUT_HANDLE) return StdOutput;
  if (which == STD_ERROR_HANDLE) return StdError;
  Fail(ERROR_INVALID_PARAMETER);
  return INVALID_HANDLE_VALUE;
}

BOOL MemoryConsole::ReadFile(HANDLE handle, void* data, DWORD size, DWORD* read,
                             LPVOID overlapped) {
  // Zeroed first so that every failure path below reports nothing read.
  if (read != nullptr) *read = 0;
  callLog_.push_back("ReadFile");
  // The handle is checked before Fails, so a read on an unknown handle does not use up a failure a
  // test has queued.
  if (diskHandles_.count(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::ReadFile)) return FALSE;
  return FromPlatform(win::PlatformApi().ReadFile(handle, data, size, read, overlapped));
}

BOOL MemoryConsole::WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written,
                              LPVOID overlapped) {
  if (written != nullptr) *written = 0;
  // Standard output, standard error and an open console output are captured in strings, in full
  // and unlogged; only standard output can be made to fail.
  if (handle == StdOutput || handle == StdError || (handle == OutputHandle && IsConsole(handle))) {
    if (handle == StdOutput && Fails(Call::WriteStandardOutput)) return FALSE;
    std::string& text = handle == StdOutput ? stdOut_ : handle == StdError ? stdErr_ : consoleText_;
    text.append(static_cast<const char*>(data), size);
    if (written != nullptr) *written = size;
    return TRUE;
  }
  callLog_.push_back("WriteFile");
  if (diskHandles_.count(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::WriteFile)) return FALSE;
  // The shortening is used up here even if the platform write then fails.
  if (shortenNextWrite_) {
    shortenNextWrite_ = false;
    size = std::min(size, shortWrite_);
  }
  return FromPlatform(win::PlatformApi().WriteFile(handle, data, size, written, overlapped));
}

// Unlike ReadFile, no handle check: any handle goes on to the platform.
BOOL MemoryConsole::GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  callLog_.push_back("GetFileSizeEx");
  if (Fails(Call::GetFileSizeEx)) return FALSE;
  return FromPlatform(win::PlatformApi().GetFileSizeEx(handle, size));
}

BOOL MemoryConsole::SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance,
                                     LARGE_INTEGER* newPosition, DWORD method) {
  callLog_.push_back("SetFilePointerEx");
  if (Fails(Call::SetFilePointerEx)) return FALSE;
  return FromPlatform(win::PlatformApi().SetFilePointerEx(handle, distance, newPosition, method));
}

BOOL MemoryConsole::FlushFileBuffers(HANDLE handle) {
  callLog_.push_back("FlushFileBuffers");
  if (Fails(Call::FlushFileBuffers)) return FALSE;
  return FromPlatform(win::PlatformApi().FlushFileBuffers(handle));
}

// onCopy_ runs only after a copy that succeeded.
BOOL MemoryConsole::CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  callLog_.push_back("CopyFileA");
  if (Fails(Call::CopyFileA)) return FALSE;
  const BOOL copied = FromPlatform(win::PlatformApi().CopyFileA(existing, newName, failIfExists));
  if (copied && onCopy_) onCopy_();
  return copied;
}

BOOL MemoryConsole::GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  callLog_.push_back("GetFileInformationByHandle");
  if (diskHandles_.count(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::GetFileInformationByHandle)) return FALSE;
  return FromPlatform(win::PlatformApi().GetFileInformationByHandle(handle, info));
}

// Neither logged nor open to injected failure.
BOOL MemoryConsole::GetCopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info) {
  return FromPlatform(win::PlatformApi().GetCopiedFileInformation(info));
}

DWORD MemoryConsole::GetFileAttributesA(LPCSTR name) {
  callLog_.push_back(std::string("GetFileAttributesA ") + name);
  if (Fails(Call::GetFileAttributesA)) return INVALID_FILE_ATTRIBUTES;
  const DWORD attributes = win::PlatformApi().GetFileAttributesA(name);
  // Only a failed lookup updates lastError_.
  if (attributes == INVALID_FILE_ATTRIBUTES) lastError_ = win::PlatformApi().GetLastError();
  return attributes;
}

BOOL MemoryConsole::FindNameInOtherCase(LPCSTR name, LPSTR found, DWORD size) {
  callLog_.push_back(std::string("FindNameInOtherCase ") + name);
  return FromPlatform(win::PlatformApi().FindNameInOtherCase(name, found, size));
}

BOOL MemoryConsole::SetFileAttributesA(LPCSTR name, DWORD attributes) {
  callLog_.push_back(std::string("SetFileAttributesA ") + name + " " + std::to_string(attributes));
  if (Fails(Call::SetFileAttributesA)) return FALSE;
  return FromPlatform(win::PlatformApi().SetFileAttributesA(name, attributes));
}

// The log line holds both names and the flags as a decimal number.
BOOL MemoryConsole::MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
  callLog_.push_back(std::string("MoveFileExA ") + existing + " " + newName + " " +
                     std::to_string(flags));
  if (Fails(Call::MoveFileExA)) return FALSE;
  const BOOL moved = FromPlatform(win::PlatformApi().MoveFileExA(existing, newName, flags));
  // With moveMadeThenFailed_ set, a move that did happen on disk is still reported as failed with
  // that error; std::exchange clears it, so this happens to one move only.
  if (moved && moveMadeThenFailed_ != 0) {
    const DWORD error = std::exchange(moveMadeThenFailed_, 0);
    return Fail(error);
  }
  return moved;
}

namespace {

// Any handle other than InputHandle is named "out".
std::string ModeHandleName(HANDLE console) {
  return console == MemoryConsole::InputHandle ? "in" : "out";
}

}  // namespace

// A console whose mode was never set reads as 0.
BOOL MemoryConsole::GetConsoleMode(HANDLE console, DWORD* mode) {
  callLog_.push_back("GetConsoleMode");
  if (!IsConsole(console)) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::GetConsoleMode)) return FALSE;
  modeLog_.push_back("get " + ModeHandleName(console));
  const auto found = modes_.find(console);
  *mode = found == modes_.end() ? 0 : found->second;
  return TRUE;
}

BOOL MemoryConsole::SetConsoleMode(HANDLE console, DWORD mode) {
  callLog_.push_back("SetConsoleMode");
  if (!IsConsole(console)) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::SetConsoleMode)) return FALSE;
  char shown[16];
  // A DWORD prints as at most ten characters with "0x", well within 16: mode 7 on input logs "set
  // in 0x7".
  std::snprintf(shown, sizeof shown, "0x%lx", static_cast<unsigned long>(mode));
  modeLog_.push_back("set " + ModeHandleName(console) + " " + shown);
  modes_[console] = mode;
  return TRUE;
}

// Adding the same handler twice keeps two entries; removal with std::erase drops every copy.
// onAdd_ sees the handler after it is listed.
BOOL MemoryConsole::SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  callLog_.push_back("SetConsoleCtrlHandler");
  if (Fails(Call::SetConsoleCtrlHandler)) return FALSE;
  if (add) {
    ctrlHandlers_.push_back(handler);
    if (onAdd_) onAdd_(handler);
  } else {
    std::erase(ctrlHandlers_, handler);
  }
  return TRUE;
}

// Only an open console output handle has a screen buffer.
BOOL MemoryConsole::GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
  callLog_.push_back("GetConsoleScreenBufferInfo");
  if (console != OutputHandle || !IsConsole(console)) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::GetConsoleScreenBufferInfo)) return FALSE;
  *info = screen_.Info(cursor_, attributes_);
  return TRUE;
}

BOOL MemoryConsole::WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size,
                                        COORD origin, SMALL_RECT* region) {
  // Logs the number of cells in the block: 80 by 25 logs 2000.
  callLog_.push_back("WriteConsoleOutputA " + std::to_string(size.X * size.Y));
  if (console != OutputHandle || !IsConsole(console)) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::WriteConsoleOutputA)) return FALSE;
  screen_.Write(cells, size, origin, region);
  return TRUE;
}

BOOL MemoryConsole::ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll,
                                               const SMALL_RECT* clip, COORD destination,
                                               const CHAR_INFO* fill) {
  callLog_.push_back("ScrollConsoleScreenBufferA");
  if (console != OutputHandle || !IsConsole(console)) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::ScrollConsoleScreenBufferA)) return FALSE;
  // Only when refuseDestinationsOutside_ is set does a destination off the screen fail; otherwise
  // screen_.Scroll is given it. A null clip means the whole screen.
  if (refuseDestinationsOutside_ && !screen_.Contains(destination.X, destination.Y)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  screen_.Scroll(*scroll, clip != nullptr ? *clip : screen_.Whole(), destination, *fill);
  return TRUE;
}

BOOL MemoryConsole::SetConsoleCursorPosition(HANDLE console, COORD position) {
  callLog_.push_back("SetConsoleCursorPosition");
  if (console != OutputHandle || !IsConsole(console)) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::SetConsoleCursorPosition)) return FALSE;
  // A position outside the screen fails and leaves cursor_ as it was.
  if (!screen_.Contains(position.X, position.Y)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  cursor_ = position;
  return TRUE;
}

BOOL MemoryConsole::ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count,
                                      DWORD* read) {
  callLog_.push_back("ReadConsoleInputA");
  // Runs before any check, even on a bad handle, so a test can queue input or request a halt
  // between reads.
  if (onRead_) onRead_();
  if (read != nullptr) *read = 0;
  if (console != InputHandle || !IsConsole(console)) return Fail(ERROR_INVALID_HANDLE);
  if (Fails(Call::ReadConsoleInputA)) return FALSE;
  // As the platforms' wait does, a break ends it.
  if (rtl::HaltRequested()) return Fail(ERROR_OPERATION_ABORTED);
  // A real read would block; an empty queue fails instead so a test cannot hang.
  if (count == 0 || input_.empty()) return Fail(ERROR_BROKEN_PIPE);
  // Returns one record per call, whatever count allows.
  records[0] = input_.front();
  input_.pop_front();
  if (read != nullptr) *read = 1;
  return TRUE;
}

// Never fails; each frequency and duration pair is kept for the test to check.
BOOL MemoryConsole::Beep(DWORD frequency, DWORD duration) {
  callLog_.push_back("Beep");
  beeps_.emplace_back(frequency, duration);
  return TRUE;
}

// onExit_ runs first; std::_Exit then skips static destructors and atexit handlers, so this fake
// is never uninstalled.
void MemoryConsole::ExitProcess(UINT code) {
  if (onExit_) onExit_();
  std::_Exit(static_cast<int>(code));
}

// Unlike ExitProcess, runs no onExit_ hook.
void MemoryConsole::TerminateProcess(UINT code) {
  std::_Exit(static_cast<int>(code));
}

// Events go straight to the platform, unlogged and never failed.
HANDLE MemoryConsole::CreateEventA(LPVOID security, BOOL manualReset, BOOL initialState,
                                   LPCSTR name) {
  return win::PlatformApi().CreateEventA(security, manualReset, initialState, name);
}

BOOL MemoryConsole::SetEvent(HANDLE event) {
  return win::PlatformApi().SetEvent(event);
}

void MemoryConsole::ClearUnfinishedCopies(LPCSTR newName) {
  callLog_.push_back(std::string("ClearUnfinishedCopies ") + newName);
  win::PlatformApi().ClearUnfinishedCopies(newName);
}

BOOL MemoryConsole::BeginFolderTurn(LPCSTR name) {
  callLog_.push_back(std::string("BeginFolderTurn ") + name);
  // hasFolderTurn_ records whether the turn was had, and a failure's error is copied into
  // lastError_.
  hasFolderTurn_ = FromPlatform(win::PlatformApi().BeginFolderTurn(name)) != FALSE;
  return hasFolderTurn_ ? TRUE : FALSE;
}

void MemoryConsole::EndFolderTurn() {
  callLog_.push_back("EndFolderTurn");
  win::PlatformApi().EndFolderTurn();
  // Cleared whether or not the turn was had.
  hasFolderTurn_ = false;
}

}  // namespace fakes
