#include "patch/restore_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
#include "support/output_capture.h"
#include "support/scratch_dir.h"
#include "support/shown_text.h"

namespace {

namespace fs = std::filesystem;
using Call = fakes::MemoryConsole::Call;
using testing_support::BlankLine;
using testing_support::ReadBytes;
using testing_support::ShownLine;
using testing_support::WriteBytes;

const std::string Start =
    ShownLine(patch::BannerMessage) + BlankLine + ShownLine(patch::ReadDocsMessage) + BlankLine;
const std::string End = BlankLine + ShownLine(patch::PressAnyKeyMessage);
const std::string Restored = ShownLine(patch::RestoredMessage);
const std::string NothingToRestore = ShownLine(patch::NothingToRestoreMessage);
const std::string Unusable =
    ShownLine(patch::BackupUnusableMessage) + ShownLine(patch::BackupUnusableAdviceMessage);
const std::string NotRestored =
    ShownLine(patch::NotRestoredMessage) + ShownLine(patch::NotRestoredAdviceMessage);
const std::string Held = ShownLine(patch::OpenFailedMessage);

const std::string Original(1000, 'o');
const std::string Patched(1000, 'p');

enum class After { OriginalAlone, Unchanged };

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
  WriteBytes(patch::TargetFileName, Patched);
  WriteBytes(patch::BackupFileName, Original);
}

void NoFailure(fakes::MemoryConsole&) {}

std::vector<std::string> FolderNow() {
  return testing_support::FolderEntries(".");
}

class RestoreRunTest : public testing::TestWithParam<RestoreCase>,
                       protected testing_support::MemoryRun {
 protected:
  void Run() { WithOneKey(patch::RestoreRun); }

  // The calls on files, in their order.
  std::vector<std::string> FileCalls() const {
    std::vector<std::string> calls;
    for (const std::string& call : console.CallLog()) {
      if (call.starts_with("CreateFileA korvane") || call.starts_with("GetFileAttributesA") ||
          call.starts_with("MoveFileExA") || call == "GetFileSizeEx" || call == "CloseHandle" ||
          call == "WriteFile" || call == "CopyFileA") {
        calls.push_back(call);
      }
    }
    return calls;
  }
};

TEST_P(RestoreRunTest, PutsTheOriginalBackOrChangesNothing) {
  const RestoreCase& c = GetParam();
  c.files();
  const std::vector<std::string> before = FolderNow();
  const bool hadTarget = fs::exists(patch::TargetFileName);
  c.failure(console);

  Run();

  EXPECT_EQ(output.Text(), c.messages);
  EXPECT_EQ(rtl::ExitCode, c.exitStatus);
  if (c.after == After::OriginalAlone) {
    EXPECT_EQ(FolderNow(), std::vector<std::string>{patch::TargetFileName});
    EXPECT_TRUE(ReadBytes(patch::TargetFileName) == Original) << "the target is not the original";
  } else {
    EXPECT_EQ(FolderNow(), before);
    if (hadTarget) {
      EXPECT_TRUE(ReadBytes(patch::TargetFileName) == Patched) << "the target changed";
    }
    if (fs::is_regular_file(patch::BackupFileName) && fs::file_size(patch::BackupFileName) > 0) {
      EXPECT_TRUE(ReadBytes(patch::BackupFileName) == Original) << "backup changed";
    }
  }
  EXPECT_EQ(console.OpenDiskHandles(), 0) << "a file is still open";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RestoreRunTest,
    testing::Values(
        RestoreCase{"Restored", PatchedWithBackup, NoFailure, Start + Restored + End,
                    patch::ExitRestored, After::OriginalAlone},
        RestoreCase{"NoTargetIsRestoredToo", [] { WriteBytes(patch::BackupFileName, Original); },
                    NoFailure, Start + Restored + End, patch::ExitRestored, After::OriginalAlone},
        RestoreCase{"NoBackup", [] { WriteBytes(patch::TargetFileName, Patched); }, NoFailure,
                    Start + NothingToRestore + End, patch::ExitNothingToRestore, After::Unchanged},
        RestoreCase{"NeitherFile", [] {}, NoFailure, Start + NothingToRestore + End,
                    patch::ExitNothingToRestore, After::Unchanged},
        RestoreCase{"EmptyBackup",
                    [] {
                      WriteBytes(patch::TargetFileName, Patched);
                      WriteBytes(patch::BackupFileName, "");
                    },
                    NoFailure, Start + Unusable + End, patch::ExitBackupUnusable, After::Unchanged},
        RestoreCase{"BackupIsAFolder",
                    [] {
                      WriteBytes(patch::TargetFileName, Patched);
                      fs::create_directory(patch::BackupFileName);
                    },
                    NoFailure, Start + Unusable + End, patch::ExitBackupUnusable, After::Unchanged},
        RestoreCase{"BackupCannotBeLookedAt", PatchedWithBackup,
                    [](fakes::MemoryConsole& c) {
                      c.FailCall(Call::GetFileAttributesA, ERROR_ACCESS_DENIED);
                    },
                    Start + NotRestored + End, patch::ExitNotRestored, After::Unchanged},
        RestoreCase{
            "BackupCannotBeOpened", PatchedWithBackup,
            [](fakes::MemoryConsole& c) { c.FailCall(Call::CreateFileA, ERROR_ACCESS_DENIED); },
            Start + NotRestored + End, patch::ExitNotRestored, After::Unchanged},
        RestoreCase{"BackupSizeUnknown", PatchedWithBackup,
                    [](fakes::MemoryConsole& c) { c.FailCall(Call::GetFileSizeEx); },
                    Start + NotRestored + End, patch::ExitNotRestored, After::Unchanged},
        RestoreCase{"TargetHeld", PatchedWithBackup,
                    [](fakes::MemoryConsole& c) {
                      c.FailCall(Call::CreateFileA, ERROR_SHARING_VIOLATION, 1);
                    },
                    Start + Held + End, patch::ExitOpenFailed, After::Unchanged},
        RestoreCase{
            "MoveRefused", PatchedWithBackup,
            [](fakes::MemoryConsole& c) { c.FailCall(Call::MoveFileExA, ERROR_ACCESS_DENIED); },
            Start + NotRestored + End, patch::ExitNotRestored, After::Unchanged}),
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
                             "CreateFileA korvane.exe.old",
                             "GetFileSizeEx",
                             "CloseHandle",
                             "CreateFileA korvane.exe",
                             "CloseHandle",
                             move,
                         }));
}

// A second restore finds nothing to do, and a patch run then starts from
// the original.
TEST_F(RestoreRunTest, ASecondRestoreChangesNothingAndThePatchRunsAgain) {
  PatchedWithBackup();
  Run();
  ASSERT_EQ(rtl::ExitCode, patch::ExitRestored);
  testing_support::OutputCapture second;
  Run();
  EXPECT_EQ(second.Text(), Start + NothingToRestore + End);
  EXPECT_EQ(rtl::ExitCode, patch::ExitNothingToRestore);
  EXPECT_TRUE(ReadBytes(patch::TargetFileName) == Original);

  testing_support::OutputCapture patchRun;
  console.QueueKey(0x41, 'a');
  patch::PatchRun();
  EXPECT_NE(patchRun.Text().find(testing_support::Shown(patch::BackupMadeMessage)),
            std::string::npos);
  EXPECT_TRUE(ReadBytes(patch::BackupFileName) == Original);
}

}  // namespace
