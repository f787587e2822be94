#include "patch/restore_run.h"

#include "misc/misc.h"
#include "patch/patch_run.h"
#include "rtl/binary_file.h"
#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "rtl/io_result.h"
#include "win/win_api.h"

namespace patch {
namespace {

enum class Backup { Whole, Missing, Unusable, Unreadable };

// Only a non-empty file is put back: a folder or a link is not a backup
// this program made, and an empty one is the placeholder a crash can leave
// on a drive without hard links while the target is still the original.
Backup LookAtBackup() {
  const DWORD attributes = win::GetFileAttributesA(BackupFileName);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = win::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Backup::Missing
                                                                          : Backup::Unreadable;
  }
  constexpr DWORD NotAFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((attributes & NotAFile) != 0) return Backup::Unusable;
  const HANDLE file =
      win::CreateFileA(BackupFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Backup::Unreadable;
  LARGE_INTEGER size{};
  const bool sized = win::GetFileSizeEx(file, &size);
  win::CloseHandle(file);
  if (!sized) return Backup::Unreadable;
  return size.QuadPart > 0 ? Backup::Whole : Backup::Unusable;
}

// The patch run's own check: the target opens for writing unless a running
// program holds it. No target at all is no obstacle: the backup is then
// the only copy, and putting it back loses nothing.
bool TargetIsFree() {
  rtl::FileRec target;
  rtl::AssignFile(target, TargetFileName);
  rtl::Reset(target, 1);
  const int result = rtl::IOResult();
  if (result != 0) return result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND;
  rtl::CloseFile(target);
  rtl::IOResult();
  return true;
}

void Restore() {
  switch (LookAtBackup()) {
    case Backup::Missing:
      rtl::ExitCode = ExitNothingToRestore;
      misc::WriteColorLn(NothingToRestoreMessage);
      return;
    case Backup::Unusable:
      rtl::ExitCode = ExitBackupUnusable;
      misc::WriteColorLn(BackupUnusableMessage);
      misc::WriteColorLn(BackupUnusableAdviceMessage);
      return;
    case Backup::Unreadable:
      rtl::ExitCode = ExitNotRestored;
      misc::WriteColorLn(NotRestoredMessage);
      misc::WriteColorLn(NotRestoredAdviceMessage);
      return;
    case Backup::Whole:
      break;
  }
  if (!TargetIsFree()) {
    rtl::ExitCode = ExitOpenFailed;
    misc::WriteColorLn(OpenFailedMessage);
    return;
  }
  // A break asked for by now ends the run here, with nothing changed: no
  // message comes in between to halt at, as the patch run's do.
  rtl::HaltIfRequested();
  // One step that replaces the patched file, never a copy over it; written
  // through, so that "Restored" is said only once it is on the disk.
  if (!win::MoveFileExA(BackupFileName, TargetFileName,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    rtl::ExitCode = ExitNotRestored;
    misc::WriteColorLn(NotRestoredMessage);
    misc::WriteColorLn(NotRestoredAdviceMessage);
    return;
  }
  rtl::ExitCode = ExitRestored;
  misc::WriteColorLn(RestoredMessage);
}

}  // namespace

void RestoreRun() {
  RunFramed(Restore);
}

}  // namespace patch
