// A minimal Windows console program that asks Wine one question at a time,
// with the same calls and arguments korvfix makes, and logs what Wine
// answers. Tests run it to show that a difference from Windows is Wine's and
// not a call of ours that failed unnoticed.
//
//   console_probe LOG scroll     the two ways to scroll the window up a row,
//                                then waits for a key
//   console_probe LOG pieces N   paints rows 0 to N-1, each in two pieces, the
//                                second where the cursor stands after the
//                                first, as korvfix paints a line of two
//                                colours; logs the rows; waits for a key
//   console_probe LOG colors     paints cells on an explicit black background,
//                                then waits for a key
//   console_probe LOG keys N     input mode 0, then logs N key-down records
//   console_probe LOG events     input mode 0, then logs control events and
//                                key-down records until Enter
//   console_probe LOG wait MS    logs control events for MS milliseconds
//   console_probe LOG unguarded MS  sleeps MS milliseconds with no control
//                                handler of its own, then returns 7
//   console_probe LOG exists P   what Wine says of the file P
//   console_probe LOG resolves P  the file P opened without following a link,
//                                and the name of the file it resolves to
//   console_probe LOG copy S D   copies S to D with fail-if-exists
//   console_probe LOG durable F G  makes F written through, writes and flushes
//                                it, and moves it to G written through
//   console_probe LOG breaks     raises Ctrl+Break, then Ctrl+C, on its console
//   console_probe LOG read F     logs control events while it reads F
//   console_probe LOG modes      the modes of CONIN$ and CONOUT$, as a player's
//                                console has them between two programs
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

FILE* logFile = nullptr;

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(logFile, format, args);
  va_end(args);
  std::fputc('\n', logFile);
  std::fflush(logFile);
}

HANDLE OpenDevice(const char* name) {
  return ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

void WaitForKey() {
  const HANDLE in = OpenDevice("CONIN$");
  Log("waiting");
  INPUT_RECORD record{};
  DWORD read = 0;
  while (::ReadConsoleInputA(in, &record, 1, &read) && read == 1 &&
         !(record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)) {
  }
}

void PaintRow(HANDLE out, SHORT y, const char* text, WORD attributes) {
  CHAR_INFO cells[80];
  const auto n = static_cast<SHORT>(std::strlen(text));
  for (SHORT i = 0; i < n; ++i) {
    cells[i].Char.AsciiChar = text[i];
    cells[i].Attributes = attributes;
  }
  SMALL_RECT region{0, y, static_cast<SHORT>(n - 1), y};
  ::WriteConsoleOutputA(out, cells, COORD{n, 1}, COORD{0, 0}, &region);
}

std::string RowText(HANDLE out, SHORT y, SHORT width) {
  char text[256] = {};
  DWORD read = 0;
  ::ReadConsoleOutputCharacterA(out, text, static_cast<DWORD>(width), COORD{0, y}, &read);
  std::string row(text, read);
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

void LogRows(HANDLE out, const CONSOLE_SCREEN_BUFFER_INFO& info) {
  for (SHORT y = 0; y < info.dwSize.Y; ++y) {
    Log("row %d: %s", y, RowText(out, y, info.dwSize.X).c_str());
  }
}

// The scroll korvfix's output driver makes when it passes the bottom row:
// the window moves to one row above itself, clipped to the window.
int Scroll() {
  const HANDLE out = OpenDevice("CONOUT$");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(out, &info)) {
    Log("GetConsoleScreenBufferInfo failed %lu", ::GetLastError());
    return 1;
  }
  Log("buffer %d x %d", info.dwSize.X, info.dwSize.Y);
  const SHORT bottom = static_cast<SHORT>(info.dwSize.Y - 1);
  const SHORT right = static_cast<SHORT>(info.dwSize.X - 1);
  char text[32];
  for (SHORT y = 0; y <= bottom; ++y) {
    std::snprintf(text, sizeof text, "row%d", y);
    PaintRow(out, y, text, 0x07);
  }
  CHAR_INFO fill{};
  fill.Char.AsciiChar = ' ';
  fill.Attributes = 0x07;
  const SMALL_RECT window{0, 0, right, bottom};

  ::SetLastError(0);
  BOOL ok = ::ScrollConsoleScreenBufferA(out, &window, &window, COORD{0, -1}, &fill);
  Log("window to one row above, clipped to the window: %s, error %lu", ok ? "TRUE" : "FALSE",
      ok ? 0 : ::GetLastError());
  LogRows(out, info);

  const SMALL_RECT below{0, 1, right, bottom};
  ::SetLastError(0);
  ok = ::ScrollConsoleScreenBufferA(out, &below, nullptr, COORD{0, 0}, &fill);
  Log("rows below the top onto the top, no clip: %s, error %lu", ok ? "TRUE" : "FALSE",
      ok ? 0 : ::GetLastError());
  LogRows(out, info);
  ::SetConsoleCursorPosition(out, COORD{0, bottom});
  WaitForKey();
  return 0;
}

// Each row as korvfix's output driver paints a line whose colour changes in
// the middle: the first piece's cells, the cursor set after them, and the
// second piece's cells where the console then says the cursor is.
int Pieces(int rows) {
  const HANDLE out = OpenDevice("CONOUT$");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  for (SHORT y = 0; y < rows; ++y) {
    char first[16];
    std::snprintf(first, sizeof first, "row%d", y);
    PaintRow(out, y, first, 0x07);
    const auto n = static_cast<SHORT>(std::strlen(first));
    ::SetConsoleCursorPosition(out, COORD{n, y});
    ::GetConsoleScreenBufferInfo(out, &info);
    CHAR_INFO cells[4];
    for (CHAR_INFO& cell : cells) {
      cell.Char.AsciiChar = '+';
      cell.Attributes = 0x0B;
    }
    const COORD at = info.dwCursorPosition;
    SMALL_RECT region{at.X, at.Y, static_cast<SHORT>(at.X + 3), at.Y};
    ::WriteConsoleOutputA(out, cells, COORD{4, 1}, COORD{0, 0}, &region);
    ::SetConsoleCursorPosition(out, COORD{static_cast<SHORT>(at.X + 4), at.Y});
  }
  ::SetConsoleCursorPosition(out, COORD{0, static_cast<SHORT>(rows)});
  ::GetConsoleScreenBufferInfo(out, &info);
  for (SHORT y = 0; y < rows; ++y) Log("row %d: %s", y, RowText(out, y, info.dwSize.X).c_str());
  WaitForKey();
  return 0;
}

// Light grey and yellow on an explicit black background, and white on blue.
int Colors() {
  const HANDLE out = OpenDevice("CONOUT$");
  PaintRow(out, 0, "grey on black", 0x07);
  PaintRow(out, 1, "yellow on black", 0x0E);
  PaintRow(out, 2, "white on blue", 0x1F);
  ::SetConsoleCursorPosition(out, COORD{0, 3});
  WaitForKey();
  return 0;
}

BOOL WINAPI LogControlEvent(DWORD type) {
  Log("control event %lu", type);
  // Handled: keep running, so the log shows what comes after.
  return TRUE;
}

HANDLE OpenInputInModeZero() {
  const HANDLE in = OpenDevice("CONIN$");
  DWORD mode = 0;
  ::GetConsoleMode(in, &mode);
  Log("input mode before %#lx", mode);
  const BOOL set = ::SetConsoleMode(in, 0);
  Log("SetConsoleMode(0): %s, error %lu", set ? "TRUE" : "FALSE", set ? 0 : ::GetLastError());
  mode = 0xFFFF;
  ::GetConsoleMode(in, &mode);
  Log("input mode after %#lx", mode);
  return in;
}

// Logs one key-down record and returns its virtual-key code; other records
// give -1.
int ReadAndLog(HANDLE in, int& reads) {
  INPUT_RECORD record{};
  DWORD read = 0;
  if (!::ReadConsoleInputA(in, &record, 1, &read) || read != 1) {
    Log("read failed %lu", ::GetLastError());
    std::exit(1);
  }
  ++reads;
  if (record.EventType != KEY_EVENT) {
    Log("event %u", record.EventType);
    return -1;
  }
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  if (!key.bKeyDown) return -1;
  Log("key vk %#x char %#x state %#lx", key.wVirtualKeyCode,
      static_cast<unsigned char>(key.uChar.AsciiChar), key.dwControlKeyState);
  return key.wVirtualKeyCode;
}

int Keys(int count) {
  const HANDLE in = OpenInputInModeZero();
  Log("ready");
  int reads = 0;
  for (int keys = 0; keys < count;) {
    if (ReadAndLog(in, reads) >= 0) ++keys;
  }
  Log("done after %d records", reads);
  return 0;
}

int Events() {
  const HANDLE in = OpenInputInModeZero();
  const BOOL added = ::SetConsoleCtrlHandler(LogControlEvent, TRUE);
  Log("SetConsoleCtrlHandler: %s", added ? "TRUE" : "FALSE");
  Log("ready");
  int reads = 0;
  while (ReadAndLog(in, reads) != VK_RETURN) {
  }
  Log("done");
  return 0;
}

int Wait(int milliseconds) {
  const BOOL added = ::SetConsoleCtrlHandler(LogControlEvent, TRUE);
  Log("SetConsoleCtrlHandler: %s", added ? "TRUE" : "FALSE");
  Log("ready");
  ::Sleep(static_cast<DWORD>(milliseconds));
  Log("done");
  return 0;
}

// What a Ctrl+C does to a program that has not yet set a handler, as every
// program is in the first moments of its start.
int Unguarded(int milliseconds) {
  Log("ready");
  ::Sleep(static_cast<DWORD>(milliseconds));
  Log("done");
  return 7;
}

int Exists(const char* path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Log("GetFileAttributesA: none, error %lu", ::GetLastError());
  } else {
    Log("GetFileAttributesA: %#lx", attributes);
  }
  WIN32_FIND_DATAA found{};
  const HANDLE search = ::FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) {
    Log("FindFirstFileA: none, error %lu", ::GetLastError());
  } else {
    Log("FindFirstFileA: %s %#lx", found.cFileName, found.dwFileAttributes);
    ::FindClose(search);
  }
  const HANDLE file = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Log("CreateFileA CREATE_NEW: failed, error %lu", ::GetLastError());
  } else {
    Log("CreateFileA CREATE_NEW: created");
    ::CloseHandle(file);
  }
  return 0;
}

int Resolves(const char* path) {
  constexpr DWORD Everyone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE link =
      ::CreateFileA(path, 0, Everyone, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (link == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(link, &info)) {
    Log("opened without following: failed, error %lu", ::GetLastError());
  } else {
    Log("opened without following: %#lx", info.dwFileAttributes);
  }
  if (link != INVALID_HANDLE_VALUE) ::CloseHandle(link);
  const HANDLE file = ::CreateFileA(path, 0, Everyone, nullptr, OPEN_EXISTING, 0, nullptr);
  char resolved[1024] = "";
  const DWORD length = ::GetFinalPathNameByHandleA(file, resolved, sizeof resolved, 0);
  const char* name = std::strrchr(resolved, '\\');
  Log("resolved to: %s", length > 0 && name != nullptr ? name + 1 : "nothing");
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return 0;
}

int Copy(const char* from, const char* to) {
  const BOOL copied = ::CopyFileA(from, to, TRUE);
  Log("CopyFileA: %s, error %lu", copied ? "TRUE" : "FALSE", copied ? 0 : ::GetLastError());
  return 0;
}

const char* Result(BOOL ok) {
  return ok ? "TRUE" : "FALSE";
}

// korvfix's durability calls, with its flags: the target's open, the copy's
// flush and the move that names the backup.
int Durable(const char* name, const char* newName) {
  const HANDLE file = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_FLAG_WRITE_THROUGH, nullptr);
  Log("CreateFileA FILE_FLAG_WRITE_THROUGH: %s", Result(file != INVALID_HANDLE_VALUE));
  DWORD written = 0;
  Log("WriteFile: %s", Result(::WriteFile(file, "bytes", 5, &written, nullptr) && written == 5));
  Log("FlushFileBuffers: %s", Result(::FlushFileBuffers(file)));
  ::CloseHandle(file);
  Log("MoveFileExA MOVEFILE_WRITE_THROUGH: %s",
      Result(::MoveFileExA(name, newName, MOVEFILE_WRITE_THROUGH)));
  return 0;
}

volatile LONG controlEvents = 0;

BOOL WINAPI CountControlEvent(DWORD type) {
  Log("control event %lu", type);
  ::InterlockedIncrement(&controlEvents);
  return TRUE;
}

int Breaks() {
  ::SetConsoleCtrlHandler(CountControlEvent, TRUE);
  for (const DWORD event :
       {static_cast<DWORD>(CTRL_BREAK_EVENT), static_cast<DWORD>(CTRL_C_EVENT)}) {
    ::SetLastError(0);
    const BOOL raised = ::GenerateConsoleCtrlEvent(event, 0);
    Log("GenerateConsoleCtrlEvent(%lu): %s, error %lu", event, Result(raised),
        raised ? 0 : ::GetLastError());
    // What was raised is handled on a thread of its own.
    for (int i = 0; raised && controlEvents == 0 && i < 1000; ++i) ::Sleep(10);
  }
  Log("done");
  return 0;
}

int Read(const char* name) {
  ::SetConsoleCtrlHandler(CountControlEvent, TRUE);
  const HANDLE file =
      ::CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  Log("reading");
  char bytes[16];
  DWORD read = 0;
  Log("ReadFile: %s", Result(::ReadFile(file, bytes, sizeof bytes, &read, nullptr)));
  for (int i = 0; controlEvents == 0 && i < 1000; ++i) ::Sleep(10);
  Log("done");
  return 0;
}

}  // namespace

int Modes() {
  DWORD in = 0;
  DWORD out = 0;
  const BOOL inKnown = ::GetConsoleMode(OpenDevice("CONIN$"), &in);
  const BOOL outKnown = ::GetConsoleMode(OpenDevice("CONOUT$"), &out);
  if (!inKnown || !outKnown) {
    Log("modes unknown: error %lu", ::GetLastError());
    return 1;
  }
  Log("in=0x%lx out=0x%lx", in, out);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  logFile = std::fopen(argv[1], "w");
  if (logFile == nullptr) return 2;
  const char* question = argv[2];
  if (std::strcmp(question, "scroll") == 0) return Scroll();
  if (std::strcmp(question, "colors") == 0) return Colors();
  if (std::strcmp(question, "pieces") == 0 && argc == 4) return Pieces(std::atoi(argv[3]));
  if (std::strcmp(question, "keys") == 0 && argc == 4) return Keys(std::atoi(argv[3]));
  if (std::strcmp(question, "events") == 0) return Events();
  if (std::strcmp(question, "wait") == 0 && argc == 4) return Wait(std::atoi(argv[3]));
  if (std::strcmp(question, "unguarded") == 0 && argc == 4) return Unguarded(std::atoi(argv[3]));
  if (std::strcmp(question, "exists") == 0 && argc == 4) return Exists(argv[3]);
  if (std::strcmp(question, "resolves") == 0 && argc == 4) return Resolves(argv[3]);
  if (std::strcmp(question, "copy") == 0 && argc == 5) return Copy(argv[3], argv[4]);
  if (std::strcmp(question, "durable") == 0 && argc == 5) return Durable(argv[3], argv[4]);
  if (std::strcmp(question, "breaks") == 0) return Breaks();
  if (std::strcmp(question, "read") == 0 && argc == 4) return Read(argv[3]);
  if (std::strcmp(question, "modes") == 0) return Modes();
  return 2;
}
