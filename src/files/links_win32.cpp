#include "files/links_win32.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace files {
namespace {

// The full path the system resolves `name` to, links followed; empty where
// it cannot be had.
std::string ResolvedPath(const std::string& name) {
  const HANDLE file =
      ::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string path(1024, '\0');
  const DWORD length =
      ::GetFinalPathNameByHandleA(file, path.data(), static_cast<DWORD>(path.size()), 0);
  ::CloseHandle(file);
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

char Folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool LeadsElsewhere(LPCSTR name) {
  const std::string_view whole(name);
  const std::size_t slash = whole.find_last_of("\\/");
  const std::string folder =
      slash == std::string_view::npos ? "." : std::string(whole.substr(0, slash + 1));
  const std::string_view leaf = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  const std::string file = ResolvedPath(std::string(whole));
  std::string expected = ResolvedPath(folder);
  if (file.empty() || expected.empty()) return false;
  if (expected.back() != '\\') expected += '\\';
  expected += leaf;
  // The system keeps a name's case as it was made; a name is found in any.
  return !std::equal(file.begin(), file.end(), expected.begin(), expected.end(),
                     [](char a, char b) { return Folded(a) == Folded(b); });
}

}  // namespace files
