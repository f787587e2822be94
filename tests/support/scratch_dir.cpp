/*
 * Makes a fresh, uniquely named folder under the system temp directory and makes it the current
 * directory for the life of a ScratchDir; the destructor restores the directory that was current
 * before and removes the folder. The free helpers read, write and list files by path, so relative
 * names land in whichever folder is current. The previous directory is captured in the initialiser
 * list, before the constructor body changes it.
 */
#include "support/scratch_dir.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace testing_support {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() : previous_(fs::current_path()) {
  // Shared by every ScratchDir in the process, so two made in one run differ even if random_device
  // repeats a value.
  static std::atomic<int> counter{0};
  std::random_device random;
  std::ostringstream name;
  name << "korvfix-test-" << random() << "-" << counter++;
  path_ = fs::temp_directory_path() / name.str();
  fs::create_directories(path_);
  fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // Both calls take the error_code overloads so the destructor never throws; the folder is left
  // before it is removed.
  std::error_code ignored;
  fs::current_path(previous_, ignored);
  fs::remove_all(path_, ignored);
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted so tests can compare against a fixed vector whatever order the directory iteration
  // gives.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> FolderContents(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : FolderEntries(folder)) {
    const fs::path path = folder / name;
    // Links are tested first because is_regular_file follows them; a link to a file would
    // otherwise read as that file's bytes.
    if (fs::is_symlink(path)) {
      entries[name] = "link to " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(path)) {
      // A file lacking owner write permission gets the prefix, as in "read-only abc".
      const bool writable =
          (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
      entries[name] = (writable ? "" : "read-only ") + ReadBytes(path);
    } else {
      entries[name] = "not a file";
    }
  }
  return entries;
}

}  // namespace testing_support
