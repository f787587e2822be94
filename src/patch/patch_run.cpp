#include "patch/patch_run.h"

#include <algorithm>

#include "misc/misc.h"
#include "files/file_identity.h"
#include "patch/patched_file.h"
#include "patch/way_out.h"
#include "rtl/binary_file.h"
#include "rtl/halt.h"
#include "rtl/io_result.h"
#include "win/win_api.h"

namespace patch {

namespace {

// Each entry's bytes are stored here before they are written from here.
std::array<std::uint8_t, 8> PatchBuffer{};
rtl::FileRec TargetFile;

// The entry's seek and write; 0, or the error of the one that failed.
int WriteEntry(const PatchEntry& entry) {
  rtl::Seek(TargetFile, entry.Offset);
  if (const int error = rtl::IOResult()) return error;
  std::copy_n(entry.Bytes.begin(), entry.Length, PatchBuffer.begin());
  rtl::BlockWrite(TargetFile, PatchBuffer.data(), entry.Length);
  return rtl::IOResult();
}

// Whether the file opened is the one the backup is a copy of: another may
// have been put under the target's name since (an updater's rename, a
// user's), and a file with no copy must not be written.
bool IsTheFileBackedUp(HANDLE opened) {
  BY_HANDLE_FILE_INFORMATION copied{};
  BY_HANDLE_FILE_INFORMATION target{};
  return win::GetCopiedFileInformation(&copied) &&
         win::GetFileInformationByHandle(opened, &target) && files::SameFile(copied, target);
}

// Runs in one folder take turns from the copy to the last write: a run
// whose copy began before another's backup was in place would still be
// reading the target when that run opens it for writing, and be taken for a
// running game, so that no run patched. Waiting, the next run finds the
// backup made and stops there.
class FolderTurn {
 public:
  FolderTurn() {
    win::BeginFolderTurn(TargetFileName);
    // The wait is a step of the main thread: a break during it halts here.
    rtl::HaltIfRequested();
  }
  ~FolderTurn() { win::EndFolderTurn(); }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;
};

void BackupAndPatch() {
  const FolderTurn turn;
  // What a killed run left goes whatever this run comes to, even a refusal
  // before its copy.
  win::ClearUnfinishedCopies(BackupFileName);
  // Its copy would be taken for the original, by the restore and by a
  // player alike, and the original in the backup would be lost to them.
  if (LookForThePatch(TargetFileName) == PatchLook::Patched) {
    rtl::ExitCode = ExitAlreadyPatched;
    misc::WriteColorLn(AlreadyPatchedMessage);
    misc::WriteColorLn(AlreadyPatchedWayOut());
    return;
  }
  if (!win::CopyFileA(TargetFileName, BackupFileName, TRUE)) {
    const DWORD error = win::GetLastError();
    rtl::ExitCode = ExitNoBackup;
    misc::WriteColorLn(BackupFailedMessage);
    misc::WriteColorLn(BackupFailedAdviceMessage);
    misc::WriteColorLn(NoBackupWayOut(error));
    return;
  }
  misc::WriteColorLn(BackupMadeMessage);

  rtl::AssignFile(TargetFile, TargetFileName);
  rtl::Reset(TargetFile, 1);
  const int openError = rtl::IOResult();
  const bool replaced = openError == 0 && !IsTheFileBackedUp(TargetFile.Handle);
  if (openError != 0 || replaced) {
    if (replaced) {
      rtl::CloseFile(TargetFile);
      rtl::IOResult();
    }
    rtl::ExitCode = ExitOpenFailed;
    BlankLine();
    misc::WriteColorLn(OpenFailedMessage);
    misc::WriteColorLn(OpenFailedWayOut(static_cast<DWORD>(openError), replaced));
    return;
  }

  const std::int64_t size = rtl::FileSize(TargetFile);
  if (size != ExpectedSize) {
    // The query's own error stays pending, unread, as it always has.
    const DWORD sizeError = size < 0 ? win::GetLastError() : ERROR_SUCCESS;
    rtl::ExitCode = ExitWrongSize;
    misc::WriteColorLn(WrongSizeMessage);
    BlankLine();
    misc::WriteColorLn(WrongSizeAdviceMessage);
    misc::WriteColorLn(WrongSizeWayOut(size, sizeError));
    rtl::CloseFile(TargetFile);
    return;
  }

  misc::WriteColor(PatchingMessage);
  int writeError = 0;
  for (const PatchEntry& entry : PatchTable) {
    if ((writeError = WriteEntry(entry)) != 0) break;
  }
  rtl::ExitCode = writeError == 0 ? ExitPatched : ExitWriteFailed;
  misc::WriteColorLn(writeError == 0 ? SuccessMessage : FailureMessage);
  if (writeError != 0) misc::WriteColorLn(WriteFailedWayOut(static_cast<DWORD>(writeError)));
  rtl::CloseFile(TargetFile);
}

}  // namespace

void PatchRun() {
  RunFramed(BackupAndPatch);
}

}  // namespace patch
