#include "patch/patch_run.h"

#include <algorithm>

#include "misc/misc.h"
#include "files/file_identity.h"
#include "rtl/binary_file.h"
#include "rtl/halt.h"
#include "rtl/io_result.h"
#include "win/win_api.h"

namespace patch {

namespace {

// Each entry's bytes are stored here before they are written from here.
std::array<std::uint8_t, 8> PatchBuffer{};
rtl::FileRec TargetFile;

bool WriteEntry(const PatchEntry& entry) {
  rtl::Seek(TargetFile, entry.Offset);
  if (rtl::IOResult() != 0) return false;
  std::copy_n(entry.Bytes.begin(), entry.Length, PatchBuffer.begin());
  rtl::BlockWrite(TargetFile, PatchBuffer.data(), entry.Length);
  return rtl::IOResult() == 0;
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
  if (!win::CopyFileA(TargetFileName, BackupFileName, TRUE)) {
    rtl::ExitCode = ExitNoBackup;
    misc::WriteColorLn(BackupFailedMessage);
    misc::WriteColorLn(BackupFailedAdviceMessage);
    return;
  }
  misc::WriteColorLn(BackupMadeMessage);

  rtl::AssignFile(TargetFile, TargetFileName);
  rtl::Reset(TargetFile, 1);
  const bool opened = rtl::IOResult() == 0;
  if (!opened || !IsTheFileBackedUp(TargetFile.Handle)) {
    if (opened) {
      rtl::CloseFile(TargetFile);
      rtl::IOResult();
    }
    rtl::ExitCode = ExitOpenFailed;
    BlankLine();
    misc::WriteColorLn(OpenFailedMessage);
    return;
  }

  if (rtl::FileSize(TargetFile) != ExpectedSize) {
    rtl::ExitCode = ExitWrongSize;
    misc::WriteColorLn(WrongSizeMessage);
    BlankLine();
    misc::WriteColorLn(WrongSizeAdviceMessage);
    rtl::CloseFile(TargetFile);
    return;
  }

  misc::WriteColor(PatchingMessage);
  const bool patched = std::all_of(PatchTable.begin(), PatchTable.end(), WriteEntry);
  rtl::ExitCode = patched ? ExitPatched : ExitWriteFailed;
  misc::WriteColorLn(patched ? SuccessMessage : FailureMessage);
  rtl::CloseFile(TargetFile);
}

}  // namespace

void PatchRun() {
  RunFramed(BackupAndPatch);
}

}  // namespace patch
