#include "files/folder_turn_win32.h"

#include <cstdio>
#include <string>

#include "rtl/halt_request.h"

namespace files::folder_turn {
namespace {

// The mutex this run owns, while it has the turn; only the main thread
// takes turns.
HANDLE owned = nullptr;

std::string FolderOf(LPCSTR name) {
  const std::string path = name;
  const auto separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// Named for what the folder is, not for how this run names it: two runs may
// reach one folder by two paths.
bool MutexNameFor(LPCSTR name, std::string& mutexName) {
  const HANDLE folder = ::CreateFileA(FolderOf(name).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = ::GetFileInformationByHandle(folder, &info);
  ::CloseHandle(folder);
  if (!known) return false;
  char text[64];
  std::snprintf(text, sizeof text, "korvfix-turn-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  mutexName = text;
  return true;
}

}  // namespace

BOOL Begin(LPCSTR name, DWORD wait) {
  End();
  std::string mutexName;
  if (!MutexNameFor(name, mutexName)) return FALSE;
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, mutexName.c_str());
  if (mutex == nullptr) return FALSE;
  const HANDLE waits[] = {mutex, rtl::HaltEvent()};
  // Abandoned: a run that had it ended without letting go; the turn is
  // ours all the same.
  const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, wait);
  if (woken == WAIT_OBJECT_0 || woken == WAIT_ABANDONED_0) {
    owned = mutex;
    return TRUE;
  }
  ::CloseHandle(mutex);
  ::SetLastError(woken == WAIT_OBJECT_0 + 1 ? ERROR_OPERATION_ABORTED : ERROR_TIMEOUT);
  return FALSE;
}

void End() {
  if (owned == nullptr) return;
  ::ReleaseMutex(owned);
  ::CloseHandle(owned);
  owned = nullptr;
}

}  // namespace files::folder_turn
