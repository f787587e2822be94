#include "patch/restore_run.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "misc/misc.h"
#include "files/file_identity.h"
#include "patch/target.h"
#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "win/win_api.h"

namespace patch {
namespace {

enum class Backup { Original, Missing, Unusable, Unreadable, Patched };
enum class Target { Free, Missing, Held, IsTheBackup, Unreadable };

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A copy of a patched file is no undo: it is known by the last entry's
// bytes, eight of them, which an original does not hold by chance (the
// first entry's single byte might). One of another size than the patch's
// cannot hold them, and is put back as it is.
Backup JudgeBackup(HANDLE file, BY_HANDLE_FILE_INFORMATION& identity) {
  LARGE_INTEGER size{};
  if (!win::GetFileSizeEx(file, &size) || !win::GetFileInformationByHandle(file, &identity)) {
    return Backup::Unreadable;
  }
  if (size.QuadPart <= 0) return Backup::Unusable;
  const PatchEntry& last = PatchTable.back();
  if (size.QuadPart < static_cast<std::int64_t>(last.Offset) + last.Length) {
    return Backup::Original;
  }
  LARGE_INTEGER offset{};
  offset.QuadPart = last.Offset;
  std::array<std::uint8_t, 8> bytes{};
  DWORD read = 0;
  if (!win::SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) ||
      !win::ReadFile(file, bytes.data(), last.Length, &read, nullptr) || read != last.Length) {
    return Backup::Unreadable;
  }
  return std::equal(bytes.begin(), bytes.begin() + last.Length, last.Bytes.begin())
             ? Backup::Patched
             : Backup::Original;
}

// Only a non-empty file is put back: a folder or a link is not a backup
// this program made, and an empty one is the placeholder a crash can leave
// on a drive without hard links while the target is still the original.
Backup LookAtBackup(BY_HANDLE_FILE_INFORMATION& identity) {
  const DWORD attributes = win::GetFileAttributesA(BackupFileName);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return IsNotFound(win::GetLastError()) ? Backup::Missing : Backup::Unreadable;
  }
  constexpr DWORD NotAFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((attributes & NotAFile) != 0) return Backup::Unusable;
  const HANDLE file =
      win::CreateFileA(BackupFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Backup::Unreadable;
  const Backup backup = JudgeBackup(file, identity);
  win::CloseHandle(file);
  return backup;
}

// The target opened as the move will need it: free of any holder that does
// not let its name be taken away. Windows sees a running program's own file
// only when asked for writing too, which the move itself does not need, and
// which a file this user may not write refuses: then the name alone is asked
// for.
HANDLE OpenAsTheMoveNeeds() {
  constexpr DWORD Everyone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file = win::CreateFileA(TargetFileName, GENERIC_WRITE | DELETE, Everyone, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE || win::GetLastError() != ERROR_ACCESS_DENIED) return file;
  return win::CreateFileA(TargetFileName, DELETE, Everyone, nullptr, OPEN_EXISTING, 0, nullptr);
}

// No target at all is no obstacle: the backup is then the only copy, and
// putting it back loses nothing.
Target LookAtTarget(const BY_HANDLE_FILE_INFORMATION& backup) {
  const HANDLE file = OpenAsTheMoveNeeds();
  if (file == INVALID_HANDLE_VALUE) {
    return IsNotFound(win::GetLastError()) ? Target::Missing : Target::Held;
  }
  BY_HANDLE_FILE_INFORMATION target{};
  const bool known = win::GetFileInformationByHandle(file, &target);
  win::CloseHandle(file);
  if (!known) return Target::Unreadable;
  return files::SameFile(target, backup) ? Target::IsTheBackup : Target::Free;
}

// Windows replaces no read-only file: the attribute comes off for the check
// and the move, and goes back on wherever they stop short. Where it cannot
// come off, the move says whether it can do without.
class ReadOnlyOff {
 public:
  explicit ReadOnlyOff(DWORD attributes)
      : attributes_(attributes),
        off_(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
             win::SetFileAttributesA(TargetFileName,
                                     attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {}
  ReadOnlyOff(const ReadOnlyOff&) = delete;
  ReadOnlyOff& operator=(const ReadOnlyOff&) = delete;
  ~ReadOnlyOff() { PutBack(); }

  bool IsOff() const { return off_; }
  void PutBack() {
    if (off_) win::SetFileAttributesA(TargetFileName, attributes_);
    off_ = false;
  }
  // The target is the backup now, with the backup's own attributes.
  void Replaced() { off_ = false; }

 private:
  DWORD attributes_;
  bool off_;
};

void Refuse(int status, std::string_view message, std::string_view advice = {}) {
  rtl::ExitCode = status;
  misc::WriteColorLn(message);
  if (!advice.empty()) misc::WriteColorLn(advice);
}

void NotRestored() {
  Refuse(ExitNotRestored, NotRestoredMessage, NotRestoredAdviceMessage);
}

void Restore() {
  BY_HANDLE_FILE_INFORMATION backup{};
  switch (LookAtBackup(backup)) {
    case Backup::Missing:
      return Refuse(ExitNothingToRestore, NothingToRestoreMessage);
    case Backup::Unusable:
      return Refuse(ExitBackupUnusable, BackupUnusableMessage, BackupUnusableAdviceMessage);
    case Backup::Patched:
      return Refuse(ExitBackupPatched, BackupPatchedMessage, BackupPatchedAdviceMessage);
    case Backup::Unreadable:
      return NotRestored();
    case Backup::Original:
      break;
  }
  // The game runs the file a link leads to, which a move would not reach.
  const DWORD attributes = win::GetFileAttributesA(TargetFileName);
  if (attributes == INVALID_FILE_ATTRIBUTES && !IsNotFound(win::GetLastError())) {
    return NotRestored();
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Refuse(ExitTargetIsALink, TargetIsALinkMessage, TargetIsALinkAdviceMessage);
  }
  ReadOnlyOff readOnly(attributes);
  switch (attributes == INVALID_FILE_ATTRIBUTES ? Target::Missing : LookAtTarget(backup)) {
    case Target::Held:
      readOnly.PutBack();
      return Refuse(ExitOpenFailed, OpenFailedMessage);
    case Target::IsTheBackup:
      readOnly.PutBack();
      return Refuse(ExitBackupUnusable, BackupIsTheTargetMessage, BackupIsTheTargetAdviceMessage);
    case Target::Unreadable:
      readOnly.PutBack();
      return NotRestored();
    case Target::Missing:
    case Target::Free:
      break;
  }
  // A break asked for by now ends the run here, with nothing changed: no
  // message comes in between to halt at, as the patch run's do.
  if (rtl::HaltRequested()) readOnly.PutBack();
  rtl::HaltIfRequested();
  // One step that replaces the patched file, never a copy over it; written
  // through, so that "Restored" is said only once it is on the disk.
  if (!win::MoveFileExA(BackupFileName, TargetFileName,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // A move the disk could not confirm may have been made: the original is
    // in place then, and keeps its own attributes.
    if (readOnly.IsOff() && win::GetFileAttributesA(BackupFileName) == INVALID_FILE_ATTRIBUTES) {
      readOnly.Replaced();
    }
    readOnly.PutBack();
    return NotRestored();
  }
  readOnly.Replaced();
  rtl::ExitCode = ExitRestored;
  misc::WriteColorLn(RestoredMessage);
}

}  // namespace

void RestoreRun() {
  RunFramed(Restore);
}

}  // namespace patch
