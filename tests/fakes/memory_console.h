// An in-memory stand-in for the Windows console, for tests: a screen buffer
// of cells with a cursor, a queue of input records, a log of beeps and of
// calls, the bytes written to the standard handles, and switches that make a
// call fail. Disk files and the file copy pass through to the platform,
// unless a switch fails them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/screen_buffer.h"
#include "win/win_api.h"

namespace fakes {

class MemoryConsole final : public win::Api {
 public:
  enum class Call {
    CreateFileA,  // disk files only
    OpenConsole,  // "CONIN$" and "CONOUT$": failing it is having no console
    CloseHandle,
    ReadFile,
    WriteFile,            // disk files only; text written to the console as a stream always goes
    WriteStandardOutput,  // the standard output handle: a full disk, a closed descriptor
    GetFileSizeEx,
    GetFileInformationByHandle,  // disk files only
    SetFilePointerEx,
    FlushFileBuffers,
    CopyFileA,
    GetFileAttributesA,
    SetFileAttributesA,
    MoveFileExA,
    GetConsoleMode,
    SetConsoleMode,
    GetConsoleScreenBufferInfo,
    WriteConsoleOutputA,
    ScrollConsoleScreenBufferA,
    SetConsoleCursorPosition,
    ReadConsoleInputA,
    SetConsoleCtrlHandler,
  };

  static inline const HANDLE InputHandle = reinterpret_cast<HANDLE>(0x1001);
  static inline const HANDLE OutputHandle = reinterpret_cast<HANDLE>(0x1002);
  static inline const HANDLE StdInput = reinterpret_cast<HANDLE>(0x2001);
  static inline const HANDLE StdOutput = reinterpret_cast<HANDLE>(0x2002);
  static inline const HANDLE StdError = reinterpret_cast<HANDLE>(0x2003);

  MemoryConsole(SHORT columns, SHORT rows, WORD attributes = 0x07);
  ~MemoryConsole() override;  // puts back what it replaced, if it is installed
  MemoryConsole(const MemoryConsole&) = delete;
  MemoryConsole& operator=(const MemoryConsole&) = delete;

  // Routes every Windows call to this console until it is uninstalled or
  // destroyed, which puts back what it replaced.
  void Install();
  void Uninstall();

  // Opens "CONIN$" or "CONOUT$" as the console unit does.
  HANDLE OpenInput();
  HANDLE OpenOutput();

  // Fails the call `skip` + 1 calls from now, once, with `error`.
  void FailCall(Call call, DWORD error = ERROR_GEN_FAILURE, int skip = 0);
  // Fails every call from now on.
  void FailEvery(Call call, DWORD error = ERROR_GEN_FAILURE);
  // Makes the next MoveFileExA, then reports it failed with `error`: a move
  // the disk could not confirm.
  void FailNextMoveOnceMade(DWORD error) { moveMadeThenFailed_ = error; }
  // The next disk write reports success but writes only `bytes`.
  void ShortenNextWrite(DWORD bytes);
  // Refuses every scroll whose destination lies outside the buffer, as
  // Wine's console does.
  void RefuseScrollsOutsideTheBuffer() { refuseDestinationsOutside_ = true; }

  // Calls `hook` after each copy that succeeds, before CopyFileA returns:
  // another file put under the target's name meanwhile, say.
  void WhenACopyIsMade(std::function<void()> hook) { onCopy_ = std::move(hook); }
  // Runs `hook` as "CONIN$" or "CONOUT$" is opened (it may throw, as the
  // console's start-up may).
  void WhenAConsoleIsOpened(std::function<void()> hook) { onOpenConsole_ = std::move(hook); }
  // Calls `hook` with each control handler added, on the adding thread,
  // before the call returns: a break the instant the handler exists, say.
  void WhenAHandlerIsAdded(std::function<void(PHANDLER_ROUTINE)> hook) { onAdd_ = std::move(hook); }
  // Calls `hook` at the start of each ReadConsoleInputA: a break in the key
  // wait, say.
  void WhenInputIsRead(std::function<void()> hook) { onRead_ = std::move(hook); }
  // Calls `hook` as the process is ended, before it ends: to show what was
  // done by then, where nothing after the exit can.
  void WhenExiting(std::function<void()> hook) { onExit_ = std::move(hook); }

  void QueueInput(const INPUT_RECORD& record);
  void QueueKey(WORD virtualKey, char ascii, DWORD controlState = 0);
  std::size_t PendingInput() const { return input_.size(); }

  // The screen.
  SHORT Columns() const { return screen_.Columns(); }
  SHORT Rows() const { return screen_.Rows(); }
  COORD Cursor() const { return cursor_; }
  void SetCursor(COORD position) { cursor_ = position; }
  const CHAR_INFO& Cell(int x, int y) const { return screen_.Cell(x, y); }
  std::string RowText(int y) const;  // the row's characters, trailing blanks removed

  // What happened.
  const std::vector<std::pair<DWORD, DWORD>>& Beeps() const { return beeps_; }
  const std::vector<std::string>& CallLog() const { return callLog_; }
  const std::string& StdOutText() const { return stdOut_; }
  // Bytes written to the console's output handle as a file, not painted.
  const std::string& ConsoleText() const { return consoleText_; }
  const std::string& StdErrText() const { return stdErr_; }
  const std::vector<PHANDLER_ROUTINE>& CtrlHandlers() const { return ctrlHandlers_; }
  const std::map<HANDLE, DWORD>& ConsoleModes() const { return modes_; }
  // The modes the console has before the program sets any: a player's
  // console with cmd's line editing.
  void FindModes(DWORD input, DWORD output) {
    modes_[InputHandle] = input;
    modes_[OutputHandle] = output;
  }
  // Each mode asked for and each one set, in order: "get in", "set out 0x0"...
  const std::vector<std::string>& ModeLog() const { return modeLog_; }
  int OpenConsoleHandles() const { return static_cast<int>(openConsoleHandles_.size()); }
  int OpenDiskHandles() const { return static_cast<int>(diskHandles_.size()); }
  bool HasFolderTurn() const { return hasFolderTurn_; }

  HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                     DWORD flags, HANDLE templateFile) override;
  BOOL CloseHandle(HANDLE handle) override;
  HANDLE GetStdHandle(DWORD which) override;
  BOOL ReadFile(HANDLE handle, void* data, DWORD size, DWORD* read, LPVOID overlapped) override;
  BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written,
                 LPVOID overlapped) override;
  BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) override;
  BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                        DWORD method) override;
  BOOL FlushFileBuffers(HANDLE handle) override;
  BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) override;
  BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) override;
  BOOL GetCopiedFileInformation(BY_HANDLE_FILE_INFORMATION* info) override;
  DWORD GetFileAttributesA(LPCSTR name) override;
  BOOL FindNameInOtherCase(LPCSTR name, LPSTR found, DWORD size) override;
  BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) override;
  BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) override;
  DWORD GetLastError() override { return lastError_; }
  void SetLastError(DWORD code) override { lastError_ = code; }
  // Events pass through to the platform: a halt's event is the process's.
  HANDLE CreateEventA(LPVOID security, BOOL manualReset, BOOL initialState, LPCSTR name) override;
  BOOL SetEvent(HANDLE event) override;
  // The turn passes through to the platform too: it is between processes.
  BOOL BeginFolderTurn(LPCSTR name) override;
  // Passes through, as the copy does.
  void ClearUnfinishedCopies(LPCSTR newName) override;
  void EndFolderTurn() override;

  // A handle's mode is what was set, or until then what the console was
  // found in (FindModes).
  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override;
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override;
  BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) override;
  BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) override;
  BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin,
                           SMALL_RECT* region) override;
  BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                  COORD destination, const CHAR_INFO* fill) override;
  BOOL SetConsoleCursorPosition(HANDLE console, COORD position) override;
  BOOL ReadConsoleInputA(HANDLE console, INPUT_RECORD* records, DWORD count, DWORD* read) override;
  BOOL Beep(DWORD frequency, DWORD duration) override;
  [[noreturn]] void ExitProcess(UINT code) override;
  [[noreturn]] void TerminateProcess(UINT code) override;

 private:
  struct Failure {
    int skip = 0;
    DWORD error = 0;
    bool every = false;
  };

  // True when the switch for `call` says this call fails; sets the error.
  bool Fails(Call call);
  BOOL Fail(DWORD error);
  BOOL FromPlatform(BOOL result);
  bool IsConsole(HANDLE handle) const { return openConsoleHandles_.count(handle) != 0; }

  console::ScreenBuffer screen_;
  COORD cursor_{0, 0};
  WORD attributes_;
  std::deque<INPUT_RECORD> input_;
  std::vector<std::pair<DWORD, DWORD>> beeps_;
  std::vector<std::string> callLog_;
  std::string stdOut_;
  std::string consoleText_;
  std::string stdErr_;
  std::vector<PHANDLER_ROUTINE> ctrlHandlers_;
  std::function<void(PHANDLER_ROUTINE)> onAdd_;
  std::function<void()> onCopy_;
  std::function<void()> onOpenConsole_;
  std::function<void()> onRead_;
  std::function<void()> onExit_;
  std::map<HANDLE, DWORD> modes_;
  std::vector<std::string> modeLog_;
  std::set<HANDLE> openConsoleHandles_;
  std::set<HANDLE> diskHandles_;
  std::map<Call, Failure> failures_;
  DWORD moveMadeThenFailed_ = 0;
  DWORD shortWrite_ = 0;
  bool shortenNextWrite_ = false;
  bool refuseDestinationsOutside_ = false;
  DWORD lastError_ = ERROR_SUCCESS;
  bool hasFolderTurn_ = false;
  bool installed_ = false;
  win::Api* replaced_ = nullptr;
};

}  // namespace fakes
