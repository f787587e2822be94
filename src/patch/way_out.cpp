/*
 * Works out the line a failed patch run adds after its message, from the failing step's Windows
 * error and a fresh look at the folder. Each public function covers one step: the target already
 * patched, the backup copy, the open for writing, the size check and the write. Most cases map to
 * a fixed line from way_out.h or the platform conventions; a few build one that carries the error
 * number or a found name. Where the copy failed because the backup exists, or for an error not
 * listed, it inspects the backup (LookAtBackup, KinshipWithTarget) or the target itself to name
 * the cause.
 */
#include "patch/way_out.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "patch/backup_file.h"
#include "patch/file_look.h"
#include "patch/patched_file.h"
#include "patch/target.h"
#include "platform/conventions.h"

namespace patch {
namespace {

// A missing file and a missing folder on its path both count as no target.
bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string Numbered(std::string_view before, DWORD error, std::string_view after) {
  return std::string(before) + std::to_string(error) + std::string(after);
}

// Only the target's own letters in other cases are shown: the name comes
// from the folder, and another name could carry anything at all.
bool IsTheTargetInAnotherCase(std::string_view found) {
  const std::string_view target = TargetFileName;
  // Both ranges are given, so the lengths must match; only A to Z in `found` are lowered before
  // each compare, so KORVANE.EXE matches and KORVANE.EX does not.
  return std::equal(found.begin(), found.end(), target.begin(), target.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// Natively, a game folder copied from a CD or from Windows keeps its
// installer's KORVANE.EXE, which Windows would have found.
std::string NoTargetHere() {
  // Zero-filled and then read as a C string, so the name is whatever precedes the first zero.
  std::array<char, 64> found{};
  if (!win::FindNameInOtherCase(TargetFileName, found.data(), found.size()) ||
      !IsTheTargetInAnotherCase(found.data())) {
    return std::string(NoTargetWayOut);
  }
  const std::string name = found.data();
  // The found name appears twice, once in the message and once in the rename step, which on
  // Windows reads "ren KORVANE.EXE korvane.exe".
  return "|08(|03There is no |11korvane.exe |03here|08, |03but there is |11" + name +
         "|08: |03rename it with\r\n|11" + std::string(platform::RenameCommand()) + " " + name +
         " korvane.exe |03and run |11korvfix |03again|08.)";
}

std::string BackupInTheWay() {
  // The backup's kind settles most cases alone; only a file of the patch's size or of another size
  // goes on to be compared with the target.
  const BackupLook backup = LookAtBackup();
  switch (backup.kind) {
    case BackupKind::Missing:
      return std::string(BackupGoneWayOut);
    case BackupKind::Empty:
      return std::string(BackupEmptyWayOut);
    case BackupKind::NotAFile:
      return std::string(BackupNotAFileWayOut);
    case BackupKind::Unreadable:
      return std::string(BackupUnreadableWayOut);
    case BackupKind::Patched:
      return std::string(BackupPatchedWayOut);
    case BackupKind::PatchsSize:
    case BackupKind::OtherSize:
      break;
  }
  switch (KinshipWithTarget(backup)) {
    case Kinship::SameFile:
      return std::string(BackupIsTheTargetWayOut);
    case Kinship::SameBytes:
      return std::string(BackupIsACopyWayOut);
    case Kinship::OriginalOfIt:
      // Another run patched it since this one looked.
      return std::string(LookForThePatch(TargetFileName) == PatchLook::Patched
                             ? BackupOfThePatchedFileWayOut
                             : BackupIsTheOriginalWayOut);
    case Kinship::Other:
      return std::string(BackupOfAnotherFileWayOut);
    case Kinship::Unknown:
      break;
  }
  // Reached on Kinship::Unknown, where the comparison could not be made.
  return std::string(BackupUnreadableWayOut);
}

std::string CopyRefused(DWORD error) {
  return Numbered("|08(|03The system refused the copy |08(|03error ", error,
                  "|08)|08: |03check the drive and run\r\n|11korvfix |03again|08.)");
}

// What the copy's error leaves open, the name and the file it leads to tell.
std::string FromWhatIsThere(DWORD error) {
  // The checks run in order: whether the target exists, whether it is a file, whether it can be
  // opened, and only then the folder.
  const DWORD attributes = win::GetFileAttributesA(TargetFileName);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Read at once, before another call can replace the failed call's error.
    const DWORD why = win::GetLastError();
    if (IsNotFound(why)) return NoTargetHere();
    // A link to itself, as Wine sees one.
    return why == ERROR_CANT_RESOLVE_FILENAME ? std::string(TargetNotAFileWayOut)
                                              : CopyRefused(error);
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return std::string(TargetNotAFileWayOut);
  }
  const LookedAt target(TargetFileName);
  if (!target.IsOpen()) {
    // Taken before the attribute test, while it is still the open's error.
    const DWORD refused = win::GetLastError();
    // An unopenable reparse point counts as no file before access is considered, so a link to
    // nothing is not reported as a permission problem.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::string(TargetNotAFileWayOut);
    return refused == ERROR_ACCESS_DENIED ? std::string(platform::UnreadableWayOut())
                                          : CopyRefused(error);
  }
  // The target can be read: what was refused is the folder.
  return error == ERROR_ACCESS_DENIED ? std::string(platform::FolderDeniedWayOut())
                                      : CopyRefused(error);
}

}  // namespace

// Only a backup of the patch's size is called the original; every other kind, empty or patched
// ones included, gets NotTheOriginalWayOut.
std::string AlreadyPatchedWayOut() {
  switch (LookAtBackup().kind) {
    case BackupKind::Missing:
      return std::string(NoOriginalHereWayOut);
    case BackupKind::PatchsSize:
      return std::string(KeepTheOriginalWayOut);
    default:
      return std::string(NotTheOriginalWayOut);
  }
}

std::string NoBackupWayOut(DWORD error) {
  // Both "exists" codes mean the backup's name is taken; errors not listed here fall to
  // FromWhatIsThere.
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return BackupInTheWay();
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::string(DiskFullWayOut);
    case ERROR_WRITE_PROTECT:
      return std::string(WriteProtectedWayOut);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::string(OpenForWritingWayOut);
    case ERROR_HANDLE_EOF:
      return std::string(EndedEarlyWayOut);
    case ERROR_FILE_INVALID:
      return std::string(ChangedWayOut);
    default:
      return FromWhatIsThere(error);
  }
}

std::string OpenFailedWayOut(DWORD error, bool replaced) {
  // A replaced file outranks any error the open gave.
  if (replaced) return std::string(ReplacedWayOut);
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::string(HeldWayOut);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::string(VanishedWayOut);
    case ERROR_ACCESS_DENIED: {
      // Where the attributes cannot be read, the file is treated as not read-only and
      // WriteDeniedWayOut is shown.
      const DWORD attributes = win::GetFileAttributesA(TargetFileName);
      const bool readOnly =
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
      return std::string(readOnly ? platform::ReadOnlyWayOut() : platform::WriteDeniedWayOut());
    }
    default:
      return Numbered("|08(|03The system refused to open it for writing |08(|03error ", error,
                      "|08)|08. |11korvane.exe.old\r\n|03is a copy of the untouched file|08: "
                      "|03run |11korvfix --restore|08, |03then |11korvfix |03again|08.)");
  }
}

std::string WrongSizeWayOut(std::int64_t size, DWORD error) {
  // A negative size means it could not be read, and only then is `error` shown.
  if (size < 0) {
    return Numbered("|08(|03The size of |11korvane.exe |03could not be read |08(|03error ", error,
                    "|08)|08. |11korvane.exe.old\r\n|03is a copy of it made by this run|08: "
                    "|03run |11korvfix --restore|08, |03then |11korvfix |03again|08.)");
  }
  // For example, a size of 831000 gives "korvane.exe is 831000 bytes long, not 831488".
  return "|08(|11korvane.exe |03is " + std::to_string(size) + " bytes long|08, |03not " +
         std::to_string(ExpectedSize) +
         "|08: |03this is not Korvane |111.03s|08.\r\n"
         "|11korvane.exe.old |03is a copy of it made by this run|08: |03run |11korvfix --restore "
         "|03to take\r\nit back|08, |03then install Korvane |111.03s |03and run |11korvfix "
         "|03again|08.)";
}

std::string WriteFailedWayOut(DWORD error) {
  // Both disk-full codes get the same fixed line; any other error is shown by number.
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
    return std::string(WriteDiskFullWayOut);
  }
  return Numbered("|08(|03The drive refused the write |08(|03error ", error,
                  "|08)|08. |11korvane.exe.old |03is the whole\r\noriginal|08: |03run |11korvfix "
                  "--restore |03to put it back|08, |03then check the drive and run\r\n|11korvfix "
                  "|03again|08.)");
}

}  // namespace patch
