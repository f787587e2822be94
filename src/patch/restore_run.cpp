#include "patch/restore_run.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "misc/misc.h"
#include "files/file_identity.h"
#include "patch/backup_file.h"
#include "patch/patched_file.h"
#include "patch/target.h"
#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "win/win_api.h"

namespace patch {
namespace {

enum class Target { Free, Missing, Held, IsTheBackup, Unreadable };

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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

// A backup of another size is what a run that stopped at the size check
// backed up, and is put back; but a target that holds the patch passed that
// check, so its original had the patch's size, and such a backup is not it.
std::string NotItsOriginalAdvice(std::int64_t backupSize) {
  return "|08(|03Nothing was changed|08. |11korvane.exe |03holds the patch|08, |03so its original "
         "was " +
         std::to_string(ExpectedSize) + "\r\nbytes long|08, |03and |11korvane.exe.old |03is " +
         std::to_string(backupSize) +
         " bytes|08: |03keep the patched file|08, |03or\r\nreinstall Korvane to undo the "
         "patch|08.)";
}

void Restore() {
  const BackupLook backup = LookAtBackup();
  switch (backup.kind) {
    case BackupKind::Missing:
      return Refuse(ExitNothingToRestore, NothingToRestoreMessage);
    case BackupKind::Empty:
    case BackupKind::NotAFile:
      return Refuse(ExitBackupUnusable, BackupUnusableMessage, BackupUnusableAdviceMessage);
    case BackupKind::Patched:
      return Refuse(ExitBackupPatched, BackupPatchedMessage, BackupPatchedAdviceMessage);
    case BackupKind::Unreadable:
      return NotRestored();
    case BackupKind::PatchsSize:
    case BackupKind::OtherSize:
      break;
  }
  // The game runs the file a link leads to, which a move would not reach.
  const DWORD attributes = win::GetFileAttributesA(TargetFileName);
  if (attributes == INVALID_FILE_ATTRIBUTES && !IsNotFound(win::GetLastError())) {
    return NotRestored();
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const bool patched = LookForThePatch(TargetFileName) == PatchLook::Patched;
    return Refuse(ExitTargetIsALink, patched ? TargetIsALinkPatchedMessage : TargetIsALinkMessage,
                  TargetIsALinkAdviceMessage);
  }
  if (backup.kind == BackupKind::OtherSize && attributes != INVALID_FILE_ATTRIBUTES) {
    switch (LookForThePatch(TargetFileName)) {
      case PatchLook::Patched:
        return Refuse(ExitBackupNotItsOriginal, BackupNotItsOriginalMessage,
                      NotItsOriginalAdvice(backup.size));
      case PatchLook::Unreadable:
        return NotRestored();
      case PatchLook::Unpatched:
        break;
    }
  }
  ReadOnlyOff readOnly(attributes);
  switch (attributes == INVALID_FILE_ATTRIBUTES ? Target::Missing : LookAtTarget(backup.identity)) {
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
