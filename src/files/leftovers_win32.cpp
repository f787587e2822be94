/*
 * Finds and removes temporary copies left beside a backup, and gives a copy under way the handle
 * operations it needs. Clear lists every name that starts with the path and the marker. It keeps
 * those that IsTemporaryName accepts and that are neither folders nor reparse points, and passes
 * each to RemoveIfNobodyHasItOpen. That function opens the file without sharing, clears read-only
 * and marks it for deletion, so the file goes when that one handle closes. TemporaryNameFor builds
 * names that IsTemporaryName accepts.
 */
#include "files/leftovers_win32.h"

#include <cstdio>

namespace files::leftovers {
namespace {

// A temporary suffix is this marker followed by exactly HexDigits characters; TemporaryNameFor and
// IsTemporaryName both depend on these two values.
constexpr std::string_view Marker = ".korvfix-";
constexpr std::size_t HexDigits = 8;

// Index where the leaf begins, with either slash counted: for "game\\a.old" the slash is at 4, so
// 5 is returned; with no slash it is 0, giving an empty folder and the whole path as the leaf.
std::size_t AfterFolder(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? 0 : slash + 1;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Opened alone, it is no live run's: removed once this handle closes.
void RemoveIfNobodyHasItOpen(const std::string& path) {
  // Share mode 0 makes the open fail while any other handle to the file exists, and the file is
  // then left alone; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it leads
  // to.
  const HANDLE file =
      ::CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FILE_ATTRIBUTE_TAG_INFO kind{};
  // The kind is checked again on the open handle, because the search result was read before the
  // open.
  if (::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &kind, sizeof kind) &&
      (kind.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    // The deletion mark is refused on a read-only file, so read-only is cleared first; if that
    // fails, the mark fails too and the file stays.
    if ((kind.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) SetReadOnly(file, false);
    MarkForDeletion(file, TRUE);
  }
  ::CloseHandle(file);
}

}  // namespace

BOOL MarkForDeletion(HANDLE file, BOOL mark) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = mark;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

DWORD WithReadOnly(DWORD attributes, bool readOnly) {
  // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is stripped along with read-only: for example
  // 0x21 made writable gives 0x20, and 0x01 made writable gives 0, which becomes NORMAL (0x80).
  attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if (readOnly) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetReadOnly(HANDLE file, bool readOnly) {
  FILE_BASIC_INFO info{};
  // Read, change, write back, so the other attributes and the times just read are kept as they
  // were.
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) return FALSE;
  info.FileAttributes = WithReadOnly(info.FileAttributes, readOnly);
  return ::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info);
}

bool IsTemporaryName(std::string_view name, std::string_view base) {
  // Checking the length first keeps the substrings below in range: base "a.old" needs exactly 5 +
  // 9 + 8 = 22 characters.
  if (name.size() != base.size() + Marker.size() + HexDigits) return false;
  if (name.substr(0, base.size()) != base || name.substr(base.size(), Marker.size()) != Marker) {
    return false;
  }
  // Digits of either case are accepted, although TemporaryNameFor writes only lowercase.
  for (const char c : name.substr(base.size() + Marker.size())) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

std::string TemporaryNameFor(const std::string& newName, unsigned attempt) {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  // The counter's low 32 bits, the process id shifted left 16, and the attempt times a constant
  // are XORed together, so two attempts in the same tick still get different mixes.
  const unsigned mixed = static_cast<unsigned>(now.QuadPart) ^
                         (static_cast<unsigned>(::GetCurrentProcessId()) << 16) ^
                         (attempt * 0x9E3779B9u);
  char digits[HexDigits + 1];
  // "%08x" pads to exactly eight digits, and the buffer holds those eight plus the terminating
  // nul.
  std::snprintf(digits, sizeof digits, "%08x", mixed);
  return newName + std::string(Marker) + digits;
}

void Clear(const char* newName) {
  const std::string path = newName;
  const std::string folder = path.substr(0, AfterFolder(path));
  const std::string base = path.substr(AfterFolder(path));
  WIN32_FIND_DATAA found{};
  // The wildcard admits more than the exact temporary form, so each name found is filtered again
  // by IsTemporaryName.
  const HANDLE search = ::FindFirstFileA((path + std::string(Marker) + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (IsTemporaryName(found.cFileName, base) &&
        (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      // cFileName carries no folder, so the folder is put back in front of it.
      RemoveIfNobodyHasItOpen(folder + found.cFileName);
    }
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
}

}  // namespace files::leftovers
