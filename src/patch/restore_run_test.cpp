#include "patch/restore_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crt/crt_drivers.h"
#include "crt/crt_state.h"
#include "fakes/memory_console.h"
#include "patch/patch_run.h"
#include "rtl/halt.h"
#include "support/case_name.h"
#include "support/console_session.h"
#include "support/memory_run.h"
#include "support/original_bytes.h"
#include "support/output_capture.h"
#include "support/scratch_dir.h"
#include "support/shown_text.h"
#include "win/win_api.h"

namespace {

namespace fs = std::filesystem;
using Call = fakes::MemoryConsole::Call;
using testing_support::BlankLine;
using testing_support::ReadBytes;
using testing_support::ShownLine;
using testing_support::WriteBytes;

using testing_support::FrameEnd;
using testing_support::FrameStart;
const std::string Restored = ShownLine(patch::RestoredMessage);
const std::string NothingToRestore = ShownLine(patch::NothingToRestoreMessage);
const std::string Unusable =
    ShownLine(patch::BackupUnusableMessage) + ShownLine(patch::BackupUnusableAdviceMessage);
const std::string NotRestored =
    ShownLine(patch::NotRestoredMessage) + ShownLine(patch::NotRestoredAdviceMessage);
const std::string Held = ShownLine(patch::OpenFailedMessage);
const std::string BackupPatched =
    ShownLine(patch::BackupPatchedMessage) + ShownLine(patch::BackupPatchedAdviceMessage);
const std::string BackupIsTheTarget =
    ShownLine(patch::BackupIsTheTargetMessage) + ShownLine(patch::BackupIsTheTargetAdviceMessage);
const std::string TargetIsALink =
    ShownLine(patch::TargetIsALinkMessage) + ShownLine(patch::TargetIsALinkAdviceMessage);
const std::string TargetIsALinkToThePatch =
    ShownLine(patch::TargetIsALinkPatchedMessage) + ShownLine(patch::TargetIsALinkAdviceMessage);

// The original as large as the patch's target, so that the restore reads
// where the patch writes; the patched file as the patch run leaves it.
using testing_support::Original;
std::string Patched() {
  std::string bytes = Original();
  for (const patch::PatchEntry& entry : patch::PatchTable) {
    std::copy_n(entry.Bytes.begin(), entry.Length, bytes.begin() + entry.Offset);
  }
  return bytes;
}

enum class After { OriginalAlone, Unchanged, UnchangedMoveTried };

struct RestoreCase {
  const char* name;
  std::function<void()> files;  // what the folder holds before the run
  std::function<void(fakes::MemoryConsole&)> failure;
  std::string messages;
  int exitStatus;
  After after;
  friend void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }
};

void PatchedWithBackup() {
  WriteBytes(patch::TargetFileName, Patched());
  WriteBytes(patch::BackupFileName, Original());
}

void NoFailure(fakes::MemoryConsole&) {}

// korvane.exe a link to game.exe, which holds `game`, beside the original.
void LinkedTarget(const std::string& game) {
  WriteBytes("game.exe", game);
  std::error_code error;
  fs::create_symlink("game.exe", patch::TargetFileName, error);
  // Wine, and Windows without the right to, make none; the end-to-end
  // tiers make them from Linux.
  if (error) GTEST_SKIP() << "no symbolic link can be made here: " << error;
  WriteBytes(patch::BackupFileName, Original());
}

// Without write permission: on Windows the read-only attribute, which the
// move does not replace; elsewhere permissions, which the move needs none of.
void ReadOnly(const char* name) {
  fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// A program holding the target open with reading and writing shared, but
// not the removal of its name.
std::optional<std::fstream> holder;

std::map<std::string, std::string> FolderNow() {
  return testing_support::FolderContents(".");
}

class RestoreRunTest : public testing::TestWithParam<RestoreCase>,
                       protected testing_support::MemoryRun {
 protected:
  ~RestoreRunTest() override { holder.reset(); }

  void Run() { WithOneKey(patch::RestoreRun); }

  // The calls on files, in their order.
  std::vector<std::string> FileCalls() const {
    std::vector<std::string> calls;
    for (const std::string& call : console.CallLog()) {
      if (call.starts_with("CreateFileA korvane") || call.starts_with("GetFileAttributesA") ||
          call.starts_with("SetFileAttributesA") || call.starts_with("MoveFileExA") ||
          call == "GetFileSizeEx" || call == "CloseHandle" || call == "ReadFile" ||
          call == "WriteFile" || call == "CopyFileA") {
        calls.push_back(call);
      }
    }
    return calls;
  }

  bool Moved() const {
    const std::vector<std::string>& calls = console.CallLog();
    return std::any_of(calls.begin(), calls.end(),
                       [](const std::string& call) { return call.starts_with("MoveFileExA"); });
  }
};

TEST_P(RestoreRunTest, PutsTheOriginalBackOrChangesNothing) {
  const RestoreCase& c = GetParam();
  c.files();
  if (IsSkipped()) return;
  const std::map<std::string, std::string> before = FolderNow();
  const std::string backup =
      fs::is_regular_file(patch::BackupFileName) ? ReadBytes(patch::BackupFileName) : "";
  const auto writable = [](const char* name) {
    return (fs::status(name).permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  const bool backupWritable = writable(patch::BackupFileName);
  c.failure(console);

  Run();
  holder.reset();

  EXPECT_EQ(output.Text(), c.messages);
  EXPECT_EQ(rtl::ExitCode, c.exitStatus);
  EXPECT_EQ(Moved(), c.after != After::Unchanged) << "the move was tried, or not";
  if (c.after == After::OriginalAlone) {
    EXPECT_EQ(testing_support::FolderEntries("."), std::vector<std::string>{patch::TargetFileName});
    EXPECT_FALSE(fs::is_symlink(patch::TargetFileName));
    EXPECT_TRUE(ReadBytes(patch::TargetFileName) == backup) << "the target is not the backup";
    // The original keeps its own attributes: a read-only patched file's go
    // with it.
    EXPECT_EQ(writable(patch::TargetFileName), backupWritable) << "the read-only attribute";
  } else {
    EXPECT_TRUE(FolderNow() == before) << "the folder changed";
  }
  EXPECT_EQ(console.OpenDiskHandles(), 0) << "a file is still open";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RestoreRunTest,
    testing::Values(
        RestoreCase{"Restored", PatchedWithBackup, NoFailure, FrameStart + Restored + FrameEnd,
                    patch::ExitRestored, After::OriginalAlone},
        RestoreCase{"NoTargetIsRestoredToo", [] { WriteBytes(patch::BackupFileName, Original()); },
                    NoFailure, FrameStart + Restored + FrameEnd, patch::ExitRestored,
                    After::OriginalAlone},
        // From a run that stopped at the size check: what was there before.
        RestoreCase{"ABackupOfAnotherSizeIsPutBack",
                    [] {
                      WriteBytes(patch::TargetFileName, "short");
                      WriteBytes(patch::BackupFileName, Original().substr(0, 800000));
                    },
                    NoFailure, FrameStart + Restored + FrameEnd, patch::ExitRestored,
                    After::OriginalAlone},
        RestoreCase{"ReadOnlyTarget",
                    [] {
                      PatchedWithBackup();
                      ReadOnly(patch::TargetFileName);
                    },
                    NoFailure, FrameStart + Restored + FrameEnd, patch::ExitRestored,
                    After::OriginalAlone},
        // Not root, without write permission (or a Windows file its access
        // list keeps from being written): the move needs none.
        RestoreCase{
            "TargetThisUserMayNotWrite", PatchedWithBackup,
            [](fakes::MemoryConsole& c) { c.FailCall(Call::CreateFileA, ERROR_ACCESS_DENIED, 1); },
            FrameStart + Restored + FrameEnd, patch::ExitRestored, After::OriginalAlone},
        RestoreCase{"NoBackup", [] { WriteBytes(patch::TargetFileName, Patched()); }, NoFailure,
                    FrameStart + NothingToRestore + FrameEnd, patch::ExitNothingToRestore,
                    After::Unchanged},
        RestoreCase{"NeitherFile", [] {}, NoFailure, FrameStart + NothingToRestore + FrameEnd,
                    patch::ExitNothingToRestore, After::Unchanged},
        RestoreCase{"EmptyBackup",
                    [] {
                      WriteBytes(patch::TargetFileName, Patched());
                      WriteBytes(patch::BackupFileName, "");
                    },
                    NoFailure, FrameStart + Unusable + FrameEnd, patch::ExitBackupUnusable,
                    After::Unchanged},
        RestoreCase{"BackupIsAFolder",
                    [] {
                      WriteBytes(patch::TargetFileName, Patched());
                      fs::create_directory(patch::BackupFileName);
                    },
                    NoFailure, FrameStart + Unusable + FrameEnd, patch::ExitBackupUnusable,
                    After::Unchanged},
        // The backup deleted after a patch, and the patch run again: its
        // backup is a patched copy.
        RestoreCase{"PatchedBackup",
                    [] {
                      WriteBytes(patch::TargetFileName, Patched());
                      WriteBytes(patch::BackupFileName, Patched());
                    },
                    NoFailure, FrameStart + BackupPatched + FrameEnd, patch::ExitBackupPatched,
                    After::Unchanged},
        RestoreCase{"BackupIsTheTargetUnderASecondName",
                    [] {
                      WriteBytes(patch::TargetFileName, Original());
                      fs::create_hard_link(patch::TargetFileName, patch::BackupFileName);
                    },
                    NoFailure, FrameStart + BackupIsTheTarget + FrameEnd, patch::ExitBackupUnusable,
                    After::Unchanged},
        // The link's file still holds the patch, and the line says so.
        RestoreCase{"TargetIsALink", [] { LinkedTarget(Patched()); }, NoFailure,
                    FrameStart + TargetIsALinkToThePatch + FrameEnd, patch::ExitTargetIsALink,
                    After::Unchanged},
        RestoreCase{"TargetIsALinkToAFileWithoutThePatch", [] { LinkedTarget(Original()); },
                    NoFailure, FrameStart + TargetIsALink + FrameEnd, patch::ExitTargetIsALink,
                    After::Unchanged},
        // A patched target passed the size check, so its original had the
        // patch's size: a backup of another size is not it, and is not put
        // back over it.
        RestoreCase{"ABackupOfAnotherSizeBesideAPatchedTarget",
                    [] {
                      WriteBytes(patch::TargetFileName, Patched());
                      WriteBytes(patch::BackupFileName, Original().substr(0, 1024));
                    },
                    NoFailure,
                    FrameStart + ShownLine(patch::BackupNotItsOriginalMessage) +
                        "(Nothing was changed. korvane.exe holds the patch, so its original was "
                        "831488\r\nbytes long, and korvane.exe.old is 1024 bytes: keep the "
                        "patched file, or\r\nreinstall Korvane to undo the patch.)\n\r" +
                        FrameEnd,
                    patch::ExitBackupNotItsOriginal, After::Unchanged},
        // Whether the target holds the patch cannot be told: nothing moves.
        RestoreCase{"ABackupOfAnotherSizeBesideATargetThatCannotBeRead",
                    [] {
                      WriteBytes(patch::TargetFileName, Patched());
                      WriteBytes(patch::BackupFileName, Original().substr(0, 1024));
                    },
                    [](fakes::MemoryConsole& c) { c.FailCall(Call::ReadFile, ERROR_READ_FAULT); },
                    FrameStart + NotRestored + FrameEnd, patch::ExitNotRestored, After::Unchanged},
        RestoreCase{"BackupCannotBeLookedAt", PatchedWithBackup,
                    [](fakes::MemoryConsole& c) {
                      c.FailCall(Call::GetFileAttributesA, ERROR_ACCESS_DENIED);
                    },
                    FrameStart + NotRestored + FrameEnd, patch::ExitNotRestored, After::Unchanged},
        RestoreCase{
            "BackupCannotBeOpened", PatchedWithBackup,
            [](fakes::MemoryConsole& c) { c.FailCall(Call::CreateFileA, ERROR_ACCESS_DENIED); },
            FrameStart + NotRestored + FrameEnd, patch::ExitNotRestored, After::Unchanged},
        RestoreCase{"BackupSizeUnknown", PatchedWithBackup,
                    [](fakes::MemoryConsole& c) { c.FailCall(Call::GetFileSizeEx); },
                    FrameStart + NotRestored + FrameEnd, patch::ExitNotRestored, After::Unchanged},
        RestoreCase{"BackupCannotBeRead", PatchedWithBackup,
                    [](fakes::MemoryConsole& c) { c.FailCall(Call::ReadFile, ERROR_READ_FAULT); },
                    FrameStart + NotRestored + FrameEnd, patch::ExitNotRestored, After::Unchanged},
        // The target's attributes, then its identity, unknown for another
        // cause than its absence: whether a move would be sound cannot be
        // told, and nothing moves.
        RestoreCase{"TargetCannotBeLookedAt", PatchedWithBackup,
                    [](fakes::MemoryConsole& c) {
                      c.FailCall(Call::GetFileAttributesA, ERROR_ACCESS_DENIED, 1);
                    },
                    FrameStart + NotRestored + FrameEnd, patch::ExitNotRestored, After::Unchanged},
        RestoreCase{"TargetIdentityUnknown", PatchedWithBackup,
                    [](fakes::MemoryConsole& c) {
                      c.FailCall(Call::GetFileInformationByHandle, ERROR_GEN_FAILURE, 1);
                    },
                    FrameStart + NotRestored + FrameEnd, patch::ExitNotRestored, After::Unchanged},
        RestoreCase{"TargetHeld", PatchedWithBackup,
                    [](fakes::MemoryConsole& c) {
                      c.FailCall(Call::CreateFileA, ERROR_SHARING_VIOLATION, 1);
                    },
                    FrameStart + Held + FrameEnd, patch::ExitOpenFailed, After::Unchanged},
        RestoreCase{"TargetHeldByAHolderThatSharesWriting",
                    [] {
                      PatchedWithBackup();
                      holder.emplace(patch::TargetFileName,
                                     std::ios::in | std::ios::out | std::ios::binary);
                      ASSERT_TRUE(holder->is_open());
                    },
                    NoFailure, FrameStart + Held + FrameEnd, patch::ExitOpenFailed,
                    After::Unchanged},
        RestoreCase{
            "MoveRefused", PatchedWithBackup,
            [](fakes::MemoryConsole& c) { c.FailCall(Call::MoveFileExA, ERROR_ACCESS_DENIED); },
            FrameStart + NotRestored + FrameEnd, patch::ExitNotRestored, After::UnchangedMoveTried},
        RestoreCase{
            "ReadOnlyTargetMoveRefused",
            [] {
              PatchedWithBackup();
              ReadOnly(patch::TargetFileName);
            },
            [](fakes::MemoryConsole& c) { c.FailCall(Call::MoveFileExA, ERROR_ACCESS_DENIED); },
            FrameStart + NotRestored + FrameEnd, patch::ExitNotRestored,
            After::UnchangedMoveTried}),
    testing_support::CaseName());

// The original takes the target's place in one move that replaces it and
// is written through, after every check, and nothing is ever written over
// the patched file.
TEST_F(RestoreRunTest, OneReplacingMoveWrittenThroughAfterTheChecks) {
  PatchedWithBackup();
  Run();
  ASSERT_EQ(rtl::ExitCode, patch::ExitRestored);
  const std::string move = "MoveFileExA korvane.exe.old korvane.exe " +
                           std::to_string(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  EXPECT_EQ(FileCalls(), (std::vector<std::string>{
                             "GetFileAttributesA korvane.exe.old",
                             "CreateFileA korvane.exe.old to read",
                             "GetFileSizeEx",
                             "ReadFile",
                             "CloseHandle",
                             "GetFileAttributesA korvane.exe",
                             "CreateFileA korvane.exe",
                             "CloseHandle",
                             move,
                         }));
}

// Windows replaces no read-only file: the attribute comes off just before
// the check and the move, and goes back on where the move fails.
TEST_F(RestoreRunTest, AReadOnlyAttributeComesOffForTheMoveAndBackWhereItFails) {
  PatchedWithBackup();
  ReadOnly(patch::TargetFileName);
  const DWORD attributes = win::GetFileAttributesA(patch::TargetFileName);
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    GTEST_SKIP() << "files here keep no read-only attribute";
  }
  const std::string off = "SetFileAttributesA korvane.exe " +
                          std::to_string(attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  const std::string on = "SetFileAttributesA korvane.exe " + std::to_string(attributes);
  const std::string move = "MoveFileExA korvane.exe.old korvane.exe " +
                           std::to_string(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  console.FailCall(Call::MoveFileExA, ERROR_ACCESS_DENIED);
  Run();
  EXPECT_EQ(rtl::ExitCode, patch::ExitNotRestored);
  std::vector<std::string> calls = FileCalls();
  calls.erase(calls.begin(), std::find(calls.begin(), calls.end(), off));
  EXPECT_EQ(calls, (std::vector<std::string>{off, "CreateFileA korvane.exe", "CloseHandle", move,
                                             "GetFileAttributesA korvane.exe.old", on}));

  Run();
  EXPECT_EQ(rtl::ExitCode, patch::ExitRestored);
  EXPECT_TRUE(ReadBytes(patch::TargetFileName) == Original());
}

// A move the disk could not confirm may have been made: the original in the
// target's place then keeps its own attributes, not the read-only one the
// patched file had, and the run says the restore was not made.
TEST_F(RestoreRunTest, AMoveMadeButNotConfirmedLeavesTheOriginalItsOwnAttributes) {
  PatchedWithBackup();
  ReadOnly(patch::TargetFileName);
  if ((win::GetFileAttributesA(patch::TargetFileName) & FILE_ATTRIBUTE_READONLY) == 0) {
    GTEST_SKIP() << "files here keep no read-only attribute";
  }
  console.FailNextMoveOnceMade(ERROR_GEN_FAILURE);
  Run();
  EXPECT_EQ(rtl::ExitCode, patch::ExitNotRestored);
  EXPECT_TRUE(ReadBytes(patch::TargetFileName) == Original()) << "the move was not made";
  EXPECT_EQ(win::GetFileAttributesA(patch::TargetFileName) & FILE_ATTRIBUTE_READONLY, 0u)
      << "the original was given the patched file's read-only attribute";
}

// A second restore finds nothing to do, and a patch run then starts from
// the original.
TEST_F(RestoreRunTest, ASecondRestoreChangesNothingAndThePatchRunsAgain) {
  PatchedWithBackup();
  Run();
  ASSERT_EQ(rtl::ExitCode, patch::ExitRestored);
  testing_support::OutputCapture second;
  Run();
  EXPECT_EQ(second.Text(), FrameStart + NothingToRestore + FrameEnd);
  EXPECT_EQ(rtl::ExitCode, patch::ExitNothingToRestore);
  EXPECT_TRUE(ReadBytes(patch::TargetFileName) == Original());

  testing_support::OutputCapture patchRun;
  console.QueueKey(0x41, 'a');
  patch::PatchRun();
  EXPECT_NE(patchRun.Text().find(testing_support::Shown(patch::BackupMadeMessage)),
            std::string::npos);
  EXPECT_TRUE(ReadBytes(patch::BackupFileName) == Original());
}

}  // namespace
