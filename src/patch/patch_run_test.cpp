#include "patch/patch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crt/crt_drivers.h"
#include "crt/crt_state.h"
#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "rtl/io_result.h"
#include "support/console_session.h"
#include "support/memory_run.h"
#include "support/original_bytes.h"
#include "support/output_capture.h"
#include "support/scratch_dir.h"
#include "support/shown_text.h"
#include "fakes/memory_console.h"
#include "support/case_name.h"
#include "patch/way_out.h"
#include "platform/conventions.h"

namespace {

namespace fs = std::filesystem;
using Call = fakes::MemoryConsole::Call;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

using testing_support::BlankLine;
using testing_support::Shown;
using testing_support::ShownLine;

const std::string& Blank = BlankLine;
const std::string BackupMade = ShownLine(patch::BackupMadeMessage);
const std::string OpenFailed = ShownLine(patch::OpenFailedMessage);
const std::string Patching = Shown(patch::PatchingMessage);
const std::string Success = ShownLine(patch::SuccessMessage);
const std::string Failure = ShownLine(patch::FailureMessage);
const std::string WrongSize = ShownLine(patch::WrongSizeMessage);
const std::string WrongSizeAdvice = ShownLine(patch::WrongSizeAdviceMessage);
const std::string BackupFailed = ShownLine(patch::BackupFailedMessage);
const std::string BackupFailedAdvice = ShownLine(patch::BackupFailedAdviceMessage);

using testing_support::FrameEnd;
using testing_support::FrameStart;

using testing_support::Original;

std::string WithEntries(std::string bytes, int entries) {
  if (entries >= 1) bytes[252715] = 0x0D;
  if (entries >= 2) bytes.replace(776338, 8, std::string("rance: \0", 8));
  return bytes;
}

constexpr std::int64_t Exact = patch::ExpectedSize;
constexpr int NoFile = -1;

// A line as the output capture records it, for the lines that carry what
// the run found (a size, an error's number).
std::string Line(const std::string& shown) {
  return shown + "\n\r";
}

const std::string AlreadyPatched = ShownLine(patch::AlreadyPatchedMessage);
const std::string NoBackup = BackupFailed + BackupFailedAdvice;

// The calls that could change a file, in their order: the copy, the
// target's open for writing and the writes. Looks at a file are not among
// them.
using Changes = std::vector<std::string>;
const Changes NoChange = {};
const Changes Copy = {"CopyFileA"};
const Changes Opened = {"CopyFileA", "CreateFileA korvane.exe"};
const Changes OneWrite = {"CopyFileA", "CreateFileA korvane.exe", "WriteFile"};
const Changes TwoWrites = {"CopyFileA", "CreateFileA korvane.exe", "WriteFile", "WriteFile"};

Changes ChangesIn(const std::vector<std::string>& log) {
  Changes changes;
  for (const std::string& call : log) {
    if (call == "CopyFileA" || call == "CreateFileA korvane.exe" || call == "WriteFile" ||
        call.starts_with("MoveFileExA") || call.starts_with("SetFileAttributesA")) {
      changes.push_back(call);
    }
  }
  return changes;
}

struct RunCase {
  const char* name;
  std::int64_t targetSize;  // NoFile: no target
  std::function<void(fakes::MemoryConsole&)> prepare;
  std::string messages;
  int exitStatus;
  int entriesWritten;   // the target afterwards: what it was with this many entries
  bool backupOfTarget;  // else the backup is absent or what was there before
  Changes changes;
  friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class PatchRunTest : public testing::TestWithParam<RunCase>, protected testing_support::MemoryRun {
 protected:
  void Run() { WithOneKey(patch::PatchRun); }
};

// The folder's turn is had before the first look at the target and let go
// after the last of the file work, before the key wait: another run never
// reads the target while this one may still open it for writing, and no
// run waits on a player.
void ExpectTheFileWorkWithinTheTurn(const std::vector<std::string>& log) {
  const auto begin = std::find(log.begin(), log.end(), "BeginFolderTurn korvane.exe");
  const auto end = std::find(log.begin(), log.end(), "EndFolderTurn");
  const auto wait = std::find(log.begin(), log.end(), "ReadConsoleInputA");
  ASSERT_NE(begin, log.end()) << "no turn taken";
  ASSERT_NE(end, log.end()) << "the turn was never let go";
  EXPECT_EQ(std::count(log.begin(), log.end(), "EndFolderTurn"), 1);
  EXPECT_LT(end, wait) << "the turn is held through the key wait";
  // What a killed run left is cleared by every run, one that refuses before
  // its copy too, within the turn and before any look at the files.
  const auto cleared = std::find(log.begin(), log.end(), "ClearUnfinishedCopies korvane.exe.old");
  ASSERT_NE(cleared, log.end()) << "what a killed run left is not cleared";
  EXPECT_LT(begin, cleared);
  const auto look = std::find(log.begin(), log.end(), "CreateFileA korvane.exe to read");
  EXPECT_LT(cleared, look) << "the clearing comes after the look";
  for (const char* fileWork : {"CreateFileA korvane.exe to read", "CopyFileA",
                               "CreateFileA korvane.exe", "WriteFile", "CloseHandle"}) {
    const auto first = std::find(log.begin(), wait, fileWork);
    const auto last = std::find(std::make_reverse_iterator(wait), log.rend(), fileWork);
    if (first == wait) continue;
    EXPECT_LT(begin, first) << fileWork << " before the turn";
    EXPECT_LT(last.base() - 1, end) << fileWork << " after the turn";
  }
}

// Read-only files are made writable again for the scratch folder's removal,
// which Windows refuses them.
void MakeAllWritable() {
  for (const std::string& name : testing_support::FolderEntries(".")) {
    std::error_code ignored;
    fs::permissions(name, fs::perms::owner_write, fs::perm_options::add, ignored);
  }
}

TEST_P(PatchRunTest, ReportsTheOutcomeAndItsWayOutAndLeavesTheFilesRight) {
  const RunCase& c = GetParam();
  if (c.targetSize != NoFile) WriteBytes(patch::TargetFileName, Original(c.targetSize));
  c.prepare(console);
  if (IsSkipped()) return;
  std::map<std::string, std::string> expected = testing_support::FolderContents(".");
  const std::string target =
      c.targetSize == NoFile ? "" : testing_support::ReadBytes(patch::TargetFileName);
  // A copy keeps what may be done with the file, as its contents show it.
  if (c.backupOfTarget) expected[patch::BackupFileName] = expected[patch::TargetFileName];
  if (c.entriesWritten > 0) expected[patch::TargetFileName] = WithEntries(target, c.entriesWritten);

  Run();

  EXPECT_EQ(output.Text(), c.messages);
  EXPECT_EQ(rtl::ExitCode, c.exitStatus);
  EXPECT_EQ(ChangesIn(console.CallLog()), c.changes);
  EXPECT_TRUE(testing_support::FolderContents(".") == expected)
      << "the folder is not as it should be";
  EXPECT_EQ(console.OpenDiskHandles(), 0) << "a file is still open";
  ExpectTheFileWorkWithinTheTurn(console.CallLog());
  EXPECT_FALSE(console.HasFolderTurn());
  MakeAllWritable();
}

void Nothing(fakes::MemoryConsole&) {}

void PatchedTarget() {
  WriteBytes(patch::TargetFileName, WithEntries(Original(Exact), 2));
}

std::function<void(fakes::MemoryConsole&)> Fails(Call call, DWORD error, int skip = 0) {
  return [call, error, skip](fakes::MemoryConsole& c) { c.FailCall(call, error, skip); };
}

// The copy's own failures, as the system gives them; the look before it
// has had the target.
RunCase CopyFails(const char* name, DWORD error, std::string_view wayOut) {
  return {name,
          Exact,
          Fails(Call::CopyFileA, error),
          FrameStart + NoBackup + ShownLine(wayOut) + FrameEnd,
          patch::ExitNoBackup,
          0,
          false,
          Copy};
}

// The open for writing refused: the look before the copy is the first
// open, this the second.
RunCase OpenFails(const char* name, DWORD error, std::string_view wayOut,
                  void (*before)() = nullptr) {
  return {name,
          Exact,
          [error, before](fakes::MemoryConsole& c) {
            if (before != nullptr) before();
            c.FailCall(Call::CreateFileA, error, 1);
          },
          FrameStart + BackupMade + Blank + OpenFailed + ShownLine(wayOut) + FrameEnd,
          patch::ExitOpenFailed,
          0,
          true,
          Opened};
}

RunCase BackupThere(const char* name, void (*files)(), std::string_view wayOut) {
  return {name,
          Exact,
          [files](fakes::MemoryConsole&) { files(); },
          FrameStart + NoBackup + ShownLine(wayOut) + FrameEnd,
          patch::ExitNoBackup,
          0,
          false,
          Copy};
}

// A copy of the target in the way, and then the look that tells them apart
// refused, `skip` calls of `call` after the first.
RunCase KinUnknown(const char* name, Call call, int skip) {
  return {name,
          Exact,
          [call, skip](fakes::MemoryConsole& c) {
            WriteBytes(patch::BackupFileName, Original(Exact));
            c.FailCall(call, ERROR_GEN_FAILURE, skip);
          },
          FrameStart + NoBackup + ShownLine(patch::BackupUnreadableWayOut) + FrameEnd,
          patch::ExitNoBackup,
          0,
          false,
          Copy};
}

void MakeReadOnly(const char* name) {
  fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

const std::string WrongSizeRun = FrameStart + BackupMade + WrongSize + Blank + WrongSizeAdvice;

// The size check's messages, and the line with the size found.
std::string WrongSizeRunOf(const std::string& size) {
  return WrongSizeRun +
         Line("(korvane.exe is " + size +
              " bytes long, not 831488: this is not Korvane 1.03s.\r\nkorvane.exe.old is a copy "
              "of it made by this run: run korvfix --restore to take\r\nit back, then install "
              "Korvane 1.03s and run korvfix again.)") +
         FrameEnd;
}
const std::string FailedRun = FrameStart + BackupMade + Patching + Failure;

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PatchRunTest,
    testing::Values(
        RunCase{"Success", Exact, Nothing, FrameStart + BackupMade + Patching + Success + FrameEnd,
                patch::ExitPatched, 2, true, TwoWrites},

        // A target that already holds the patch is not backed up, and what
        // the backup beside it is decides what the player is told.
        RunCase{"AlreadyPatchedBesideItsOriginal", NoFile,
                [](fakes::MemoryConsole&) {
                  PatchedTarget();
                  WriteBytes(patch::BackupFileName, Original(Exact));
                },
                FrameStart + AlreadyPatched + ShownLine(patch::KeepTheOriginalWayOut) + FrameEnd,
                patch::ExitAlreadyPatched, 0, false, NoChange},
        // The player deleted the backup and ran the patch again.
        RunCase{"AlreadyPatchedWithNoBackup", NoFile,
                [](fakes::MemoryConsole&) { PatchedTarget(); },
                FrameStart + AlreadyPatched + ShownLine(patch::NoOriginalHereWayOut) + FrameEnd,
                patch::ExitAlreadyPatched, 0, false, NoChange},
        RunCase{"AlreadyPatchedBesideAPatchedCopy", NoFile,
                [](fakes::MemoryConsole&) {
                  PatchedTarget();
                  WriteBytes(patch::BackupFileName, WithEntries(Original(Exact), 2));
                },
                FrameStart + AlreadyPatched + ShownLine(patch::NotTheOriginalWayOut) + FrameEnd,
                patch::ExitAlreadyPatched, 0, false, NoChange},

        // A backup in the way, told by what it is to the target.
        BackupThere(
            "BackupIsACopyOfTheTarget", [] { WriteBytes(patch::BackupFileName, Original(Exact)); },
            patch::BackupIsACopyWayOut),
        BackupThere(
            "BackupIsTheOriginalOfAPartPatch",
            [] {
              WriteBytes(patch::TargetFileName, WithEntries(Original(Exact), 1));
              WriteBytes(patch::BackupFileName, Original(Exact));
            },
            patch::BackupIsTheOriginalWayOut),
        // Another run patched the target after this one's look (here the
        // look is refused): the backup is the patched file's original.
        RunCase{"BackupBesideATargetPatchedSinceTheLook", NoFile,
                [](fakes::MemoryConsole& c) {
                  PatchedTarget();
                  WriteBytes(patch::BackupFileName, Original(Exact));
                  c.FailCall(Call::CreateFileA, ERROR_SHARING_VIOLATION);
                },
                FrameStart + NoBackup + ShownLine(patch::BackupOfThePatchedFileWayOut) + FrameEnd,
                patch::ExitNoBackup, 0, false, Copy},
        BackupThere(
            "BackupOfAnotherFile", [] { WriteBytes(patch::BackupFileName, "an older backup"); },
            patch::BackupOfAnotherFileWayOut),
        BackupThere(
            "BackupOfAnotherFileOfTheSameSize",
            [] {
              std::string other = Original(Exact);
              other[10] = 'x';
              WriteBytes(patch::BackupFileName, other);
            },
            patch::BackupOfAnotherFileWayOut),
        BackupThere(
            "PatchedBackupBesideTheOriginal",
            [] { WriteBytes(patch::BackupFileName, WithEntries(Original(Exact), 2)); },
            patch::BackupPatchedWayOut),
        BackupThere(
            "EmptyBackup", [] { WriteBytes(patch::BackupFileName, ""); }, patch::BackupEmptyWayOut),
        BackupThere(
            "BackupIsAFolder", [] { fs::create_directory(patch::BackupFileName); },
            patch::BackupNotAFileWayOut),
        BackupThere(
            "BackupIsTheTargetUnderASecondName",
            [] { fs::create_hard_link(patch::TargetFileName, patch::BackupFileName); },
            patch::BackupIsTheTargetWayOut),

        // A backup whose kin cannot be told, as the target's identity or a
        // read of the two refused: it is said to be unreadable, and moved
        // aside, never removed, since it may be the only original. The first
        // identity asked for is the backup's own; the first reads are the
        // looks for the patch, the sixth one of the comparison's.
        KinUnknown("BackupBesideATargetWhoseIdentityIsUnknown", Call::GetFileInformationByHandle,
                   1),
        KinUnknown("BackupBesideATargetThatCannotBeRead", Call::ReadFile, 5),
        // The backup's own look refused (its identity; its read for the
        // patch), or the backup gone between the copy's refusal and the look.
        KinUnknown("BackupInTheWayWhoseIdentityIsUnknown", Call::GetFileInformationByHandle, 0),
        KinUnknown("BackupInTheWayThatCannotBeRead", Call::ReadFile, 1),
        RunCase{"BackupGoneSinceTheCopyFoundIt", Exact, Fails(Call::CopyFileA, ERROR_FILE_EXISTS),
                FrameStart + NoBackup + ShownLine(patch::BackupGoneWayOut) + FrameEnd,
                patch::ExitNoBackup, 0, false, Copy},

        // No target to copy, or none that is a file.
        RunCase{"NoTarget", NoFile, Nothing,
                FrameStart + NoBackup + ShownLine(patch::NoTargetWayOut) + FrameEnd,
                patch::ExitNoBackup, 0, false, Copy},
        RunCase{"TargetInCapitals", NoFile,
                [](fakes::MemoryConsole&) {
                  WriteBytes("KORVANE.EXE", Original(Exact));
                  // Windows' names, and Wine's, are one in any case.
                  if (fs::exists(patch::TargetFileName)) GTEST_SKIP() << "names here ignore case";
                },
                FrameStart + NoBackup +
                    Line("(There is no korvane.exe here, but there is KORVANE.EXE: rename it "
                         "with\r\nmv KORVANE.EXE korvane.exe and run korvfix again.)") +
                    FrameEnd,
                patch::ExitNoBackup, 0, false, Copy},
        RunCase{"TargetIsAFolder", NoFile,
                [](fakes::MemoryConsole&) { fs::create_directory(patch::TargetFileName); },
                FrameStart + NoBackup + ShownLine(patch::TargetNotAFileWayOut) + FrameEnd,
                patch::ExitNoBackup, 0, false, Copy},

        // The copy refused, by the disk, the folder or another program.
        CopyFails("DiskFull", ERROR_DISK_FULL, patch::DiskFullWayOut),
        CopyFails("DriveReadOnly", ERROR_WRITE_PROTECT, patch::WriteProtectedWayOut),
        CopyFails("FolderThisUserMayNotWrite", ERROR_ACCESS_DENIED, platform::FolderDeniedWayOut()),
        CopyFails("OpenForWritingByAnotherProgram", ERROR_SHARING_VIOLATION,
                  patch::OpenForWritingWayOut),
        CopyFails("TargetEndsBeforeItsSize", ERROR_HANDLE_EOF, patch::EndedEarlyWayOut),
        CopyFails("TargetChangedWhileCopied", ERROR_FILE_INVALID, patch::ChangedWayOut),
        RunCase{"CopyRefusedOtherwise", Exact, Fails(Call::CopyFileA, ERROR_IO_DEVICE),
                FrameStart + NoBackup +
                    Line("(The system refused the copy (error 1117): check the drive and "
                         "run\r\nkorvfix again.)") +
                    FrameEnd,
                patch::ExitNoBackup, 0, false, Copy},
        // The copy refused, and then the target's own look: the line names
        // the copy's error, or a link that leads nowhere, never a missing file.
        RunCase{"CopyRefusedAndTheTargetNotToBeLookedAt", Exact,
                [](fakes::MemoryConsole& c) {
                  c.FailCall(Call::CopyFileA, ERROR_IO_DEVICE);
                  c.FailCall(Call::GetFileAttributesA, ERROR_IO_DEVICE);
                },
                FrameStart + NoBackup +
                    Line("(The system refused the copy (error 1117): check the drive and "
                         "run\r\nkorvfix again.)") +
                    FrameEnd,
                patch::ExitNoBackup, 0, false, Copy},
        RunCase{"CopyRefusedAtALinkThatLeadsNowhere", Exact,
                [](fakes::MemoryConsole& c) {
                  c.FailCall(Call::CopyFileA, ERROR_CANT_RESOLVE_FILENAME);
                  c.FailCall(Call::GetFileAttributesA, ERROR_CANT_RESOLVE_FILENAME);
                },
                FrameStart + NoBackup + ShownLine(patch::TargetNotAFileWayOut) + FrameEnd,
                patch::ExitNoBackup, 0, false, Copy},
        RunCase{"TargetThisUserMayNotRead", Exact,
                [](fakes::MemoryConsole& c) {
                  c.FailEvery(Call::CreateFileA, ERROR_ACCESS_DENIED);
                  c.FailCall(Call::CopyFileA, ERROR_ACCESS_DENIED);
                },
                FrameStart + NoBackup + ShownLine(platform::UnreadableWayOut()) + FrameEnd,
                patch::ExitNoBackup, 0, false, Copy},

        // The open for writing refused; the backup stays, and the line says
        // what to do with it.
        OpenFails("HeldByARunningProgram", ERROR_SHARING_VIOLATION, patch::HeldWayOut),
        OpenFails("ReadOnlyTarget", ERROR_ACCESS_DENIED, platform::ReadOnlyWayOut(),
                  [] { MakeReadOnly(patch::TargetFileName); }),
        OpenFails("TargetThisUserMayNotWrite", ERROR_ACCESS_DENIED, platform::WriteDeniedWayOut()),
        OpenFails("TargetWentAway", ERROR_FILE_NOT_FOUND, patch::VanishedWayOut),
        RunCase{"OpenRefusedOtherwise", Exact, Fails(Call::CreateFileA, ERROR_IO_DEVICE, 1),
                FrameStart + BackupMade + Blank + OpenFailed +
                    Line("(The system refused to open it for writing (error 1117). "
                         "korvane.exe.old\r\nis a copy of the untouched file: run korvfix "
                         "--restore, then korvfix again.)") +
                    FrameEnd,
                patch::ExitOpenFailed, 0, true, Opened},

        // The size check, with the size found.
        RunCase{"OneByteShort", Exact - 1, Nothing, WrongSizeRunOf("831487"), patch::ExitWrongSize,
                0, true, Opened},
        RunCase{"OneByteLong", Exact + 1, Nothing, WrongSizeRunOf("831489"), patch::ExitWrongSize,
                0, true, Opened},
        // The look before the copy asks for the size first.
        RunCase{"SizeQueryFails", Exact, Fails(Call::GetFileSizeEx, ERROR_GEN_FAILURE, 1),
                WrongSizeRun +
                    Line("(The size of korvane.exe could not be read (error 31). "
                         "korvane.exe.old\r\nis a copy of it made by this run: run korvfix "
                         "--restore, then korvfix again.)") +
                    FrameEnd,
                patch::ExitWrongSize, 0, true, Opened},

        // The writes, with what the disk said.
        RunCase{"FirstSeekFails", Exact, Fails(Call::SetFilePointerEx, ERROR_GEN_FAILURE, 1),
                FailedRun +
                    Line("(The drive refused the write (error 31). korvane.exe.old is the "
                         "whole\r\noriginal: run korvfix --restore to put it back, then check "
                         "the drive and run\r\nkorvfix again.)") +
                    FrameEnd,
                patch::ExitWriteFailed, 0, true, Opened},
        RunCase{"FirstWriteFails", Exact, Fails(Call::WriteFile, ERROR_DISK_FULL),
                FailedRun + ShownLine(patch::WriteDiskFullWayOut) + FrameEnd,
                patch::ExitWriteFailed, 0, true, OneWrite},
        RunCase{"SecondWriteFailsAndTheFirstStays", Exact,
                Fails(Call::WriteFile, ERROR_DISK_FULL, 1),
                FailedRun + ShownLine(patch::WriteDiskFullWayOut) + FrameEnd,
                patch::ExitWriteFailed, 1, true, TwoWrites},
        RunCase{"ShortWriteIsAFailure", Exact,
                [](fakes::MemoryConsole& c) { c.ShortenNextWrite(0); },
                FailedRun +
                    Line("(The drive refused the write (error 101). korvane.exe.old is the "
                         "whole\r\noriginal: run korvfix --restore to put it back, then check "
                         "the drive and run\r\nkorvfix again.)") +
                    FrameEnd,
                patch::ExitWriteFailed, 0, true, OneWrite}),
    testing_support::CaseName());

// What a player did who followed the old screen: the second run stops at
// the patch the first wrote, and the backup, the original, is kept.
TEST_F(PatchRunTest, ASecondRunFindsThePatchAndKeepsTheOriginal) {
  const std::string target = Original(Exact);
  WriteBytes(patch::TargetFileName, target);
  Run();
  ASSERT_EQ(rtl::ExitCode, patch::ExitPatched);
  testing_support::OutputCapture second;
  Run();
  EXPECT_EQ(second.Text(),
            FrameStart + AlreadyPatched + ShownLine(patch::KeepTheOriginalWayOut) + FrameEnd);
  EXPECT_EQ(rtl::ExitCode, patch::ExitAlreadyPatched);
  EXPECT_TRUE(ReadBytes(patch::TargetFileName) == WithEntries(target, 2));
  EXPECT_TRUE(ReadBytes(patch::BackupFileName) == target);
}

// Without a console to read a key from nothing waits, and nothing says it
// does: the text ends with the outcome.
TEST_F(PatchRunTest, WhereNoKeyCanBeReadThereIsNoPrompt) {
  WriteBytes(patch::TargetFileName, Original(Exact));
  crt::ConsoleIn = INVALID_HANDLE_VALUE;
  patch::PatchRun();
  EXPECT_EQ(output.Text(), FrameStart + BackupMade + Patching + Success);
  EXPECT_EQ(rtl::ExitCode, patch::ExitPatched);
  const auto& log = console.CallLog();
  EXPECT_EQ(std::find(log.begin(), log.end(), "ReadConsoleInputA"), log.end());
}

// Every line a failure adds fits an 80-column console, whose last column
// would wrap a row's last character onto a row of its own; the sizes and
// errors are as long as they come.
TEST(WayOutTest, EveryLineFitsAnEightyColumnConsole) {
  std::vector<std::string> lines = {std::string(patch::KeepTheOriginalWayOut),
                                    std::string(patch::NoOriginalHereWayOut),
                                    std::string(patch::NotTheOriginalWayOut),
                                    std::string(patch::NoTargetWayOut),
                                    std::string(patch::TargetNotAFileWayOut),
                                    std::string(patch::BackupIsTheTargetWayOut),
                                    std::string(patch::BackupIsACopyWayOut),
                                    std::string(patch::BackupIsTheOriginalWayOut),
                                    std::string(patch::BackupOfAnotherFileWayOut),
                                    std::string(patch::BackupOfThePatchedFileWayOut),
                                    std::string(patch::BackupPatchedWayOut),
                                    std::string(patch::BackupEmptyWayOut),
                                    std::string(patch::BackupNotAFileWayOut),
                                    std::string(patch::BackupUnreadableWayOut),
                                    std::string(patch::BackupGoneWayOut),
                                    std::string(patch::DiskFullWayOut),
                                    std::string(patch::WriteProtectedWayOut),
                                    std::string(patch::OpenForWritingWayOut),
                                    std::string(patch::EndedEarlyWayOut),
                                    std::string(patch::ChangedWayOut),
                                    std::string(patch::HeldWayOut),
                                    std::string(patch::ReplacedWayOut),
                                    std::string(patch::VanishedWayOut),
                                    std::string(patch::WriteDiskFullWayOut),
                                    std::string(platform::ReadOnlyWayOut()),
                                    std::string(platform::WriteDeniedWayOut()),
                                    std::string(platform::FolderDeniedWayOut()),
                                    std::string(platform::UnreadableWayOut()),
                                    std::string(patch::AlreadyPatchedMessage),
                                    patch::WrongSizeWayOut(9999999999, 0),
                                    patch::WrongSizeWayOut(-1, 0x20000000u | 133),
                                    patch::WriteFailedWayOut(0x20000000u | 133),
                                    patch::OpenFailedWayOut(0x20000000u | 133, false),
                                    patch::NoBackupWayOut(0x20000000u | 133)};
  for (const std::string& line : lines) {
    const std::string shown = Shown(line);
    std::size_t start = 0;
    for (std::size_t end; (end = shown.find("\r\n", start)) != std::string::npos; start = end + 2) {
      EXPECT_LE(end - start, 79u) << shown;
    }
    EXPECT_LE(shown.size() - start, 79u) << shown;
  }
}

// A launcher's update or a user's rename between the copy and the open:
// the file under the target's name is not the one backed up, and is not
// written. The backup stays, a whole copy of the file that was there.
TEST_F(PatchRunTest, AnotherFilePutInPlaceAfterTheCopyIsNotWritten) {
  const std::string first = Original(Exact);
  std::string second = first;
  second[0] = 'B';
  WriteBytes(patch::TargetFileName, first);
  console.WhenACopyIsMade([&second] {
    WriteBytes("korvane.exe.new", second);
    fs::rename("korvane.exe.new", patch::TargetFileName);
  });
  Run();
  EXPECT_EQ(output.Text(), FrameStart + BackupMade + Blank + OpenFailed +
                               ShownLine(patch::ReplacedWayOut) + FrameEnd);
  EXPECT_EQ(rtl::ExitCode, patch::ExitOpenFailed);
  EXPECT_TRUE(ReadBytes(patch::TargetFileName) == second) << "the file put in place was written";
  EXPECT_TRUE(ReadBytes(patch::BackupFileName) == first) << "the backup is not the first file";
  EXPECT_EQ(console.OpenDiskHandles(), 0) << "the file put in place is still open";
}

TEST_F(PatchRunTest, OutcomeIsLightGreen) {
  WriteBytes(patch::TargetFileName, Original(Exact));
  Run();
  const auto& pieces = output.Pieces();
  const auto success =
      std::find_if(pieces.begin(), pieces.end(), [](const auto& p) { return p.Text == "success"; });
  ASSERT_NE(success, pieces.end());
  EXPECT_EQ(success->Attr & 0x0F, 10);
}

TEST_F(PatchRunTest, BackupIsMadeBeforeTheTargetIsOpened) {
  WriteBytes(patch::TargetFileName, Original(Exact));
  Run();
  const auto& log = console.CallLog();
  const auto copy = std::find(log.begin(), log.end(), "CopyFileA");
  const auto open = std::find(log.begin(), log.end(), "CreateFileA korvane.exe");
  ASSERT_NE(copy, log.end());
  ASSERT_NE(open, log.end());
  EXPECT_LT(copy, open);
}

}  // namespace

namespace {

// Runs the whole patch on `console` as the program does, with a key queued.
void RunOnConsole(fakes::MemoryConsole& console) {
  testing_support::ScratchDir scratch;
  const testing_support::ConsoleSession session(console, true);
  WriteBytes(patch::TargetFileName, Original(Exact));
  console.QueueKey(0x0D, 0x0D);
  patch::PatchRun();
}

TEST(PatchRunOnConsoleTest, ScreenShowsEveryMessageInItsColors) {
  fakes::MemoryConsole console{100, 20, 0x07};
  RunOnConsole(console);

  const std::vector<std::string> rows = {Shown(patch::BannerMessage),
                                         "",
                                         Shown(patch::ReadDocsMessage),
                                         "",
                                         Shown(patch::BackupMadeMessage),
                                         Patching + Shown(patch::SuccessMessage),
                                         "",
                                         Shown(patch::PressAnyKeyMessage),
                                         ""};
  for (std::size_t y = 0; y < rows.size(); ++y)
    EXPECT_EQ(console.RowText(static_cast<int>(y)), rows[y]);
  EXPECT_EQ(console.Cursor().X, 0);
  EXPECT_EQ(console.Cursor().Y, 8);
  EXPECT_EQ(console.Cell(0, 0).Attributes, 0x08) << "the banner's mark, dark grey on black";
  EXPECT_EQ(console.Cell(2, 2).Attributes, 0x0F) << "white";
  EXPECT_EQ(console.Cell(25, 5).Attributes, 0x0A) << "success in light green";
  EXPECT_EQ(console.Cell(32, 5).Attributes, 0x08) << "the mark after it";
}

// 40 columns wrap the run into 13 rows; eight rows scroll it five times, on
// a console that refuses the scroll as Windows makes it, as Wine's does.
TEST(PatchRunOnConsoleTest, AShortConsoleShowsTheLastRowsOfTheRunInTheirColors) {
  fakes::MemoryConsole tall{40, 30, 0x07};
  RunOnConsole(tall);
  ASSERT_EQ(tall.Cursor().Y, 12);
  fakes::MemoryConsole narrow{40, 8, 0x07};
  narrow.RefuseScrollsOutsideTheBuffer();
  RunOnConsole(narrow);

  EXPECT_EQ(narrow.Cursor().Y, 7);
  for (int y = 0; y < 8; ++y) {
    const int transcriptRow = tall.Cursor().Y - 7 + y;
    EXPECT_EQ(narrow.RowText(y), tall.RowText(transcriptRow)) << "row " << y;
    for (int x = 0; x < 40; ++x) {
      const CHAR_INFO& shown = narrow.Cell(x, y);
      const CHAR_INFO& written = tall.Cell(x, transcriptRow);
      // A blank shows only its background.
      const WORD seen = shown.Char.AsciiChar == ' ' ? 0xF0 : 0xFF;
      EXPECT_EQ(shown.Attributes & seen, written.Attributes & seen)
          << "row " << y << ", column " << x;
    }
  }
}

// A break asked for while the run waits for the folder's turn: the wait is
// a step of the main thread, and the run halts there, before its copy.
void PatchWhileABreakIsAskedFor() {
  testing_support::ScratchDir scratch;
  WriteBytes(patch::TargetFileName, Original(Exact));
  fakes::MemoryConsole console{80, 25};
  testing_support::ConsoleSession session{console, false};
  console.WhenExiting([&console] {
    const auto& log = console.CallLog();
    const bool copied = std::find(log.begin(), log.end(), "CopyFileA") != log.end();
    std::fprintf(stderr, "%s", copied ? "copied" : "halted before the copy");
  });
  rtl::NoteMainThread();
  rtl::ExitCode = patch::ExitInterrupted;
  std::thread([] { rtl::RequestHalt(); }).detach();
  while (!rtl::HaltRequested()) std::this_thread::yield();
  patch::PatchRun();
  std::_Exit(99);  // the run went on to its end
}

TEST(PatchRunDeathTest, ABreakInTheFolderTurnsWaitHaltsBeforeTheCopy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PatchWhileABreakIsAskedFor(), testing::ExitedWithCode(patch::ExitInterrupted),
              "^halted before the copy$");
}

}  // namespace
