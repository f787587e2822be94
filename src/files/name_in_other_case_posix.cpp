/*
 * Looks in a name's folder for an entry that differs from that name only in ASCII case.
 * NameInOtherCase splits the leaf off at the last '/', opens the folder through Folder, which
 * closes the directory when it leaves scope, and reads every entry. Among the matches it keeps the
 * smallest in byte order, so the answer does not depend on the order in which readdir lists
 * entries.
 */
#include "files/name_in_other_case_posix.h"

#include <algorithm>
#include <dirent.h>
#include <string_view>

#include "files/leftovers_posix.h"

namespace files {
namespace {

// ASCII alone, whatever the locale: the program's own names are ASCII.
char Folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name itself is excluded by a != b; the four-iterator equal is false when the lengths differ.
bool SameButForCase(std::string_view a, std::string_view b) {
  return a != b && std::equal(a.begin(), a.end(), b.begin(), b.end(),
                              [](char x, char y) { return Folded(x) == Folded(y); });
}

class Folder {
 public:
  explicit Folder(const std::string& path) : dir_(::opendir(path.c_str())) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

std::string NameInOtherCase(const char* name) {
  const std::string_view path = name;
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const Folder folder(leftovers::FolderOf(name));
  std::string found;
  // A folder that cannot be opened gives an empty answer, the same as finding nothing.
  if (folder.get() == nullptr) return found;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view candidate = entry->d_name;
    if (SameButForCase(candidate, base) && (found.empty() || candidate < found)) {
      found = candidate;
    }
  }
  return found;
}

}  // namespace files
