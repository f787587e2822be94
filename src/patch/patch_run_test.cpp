#include "patch/patch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <functional>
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
#include "support/output_capture.h"
#include "support/scratch_dir.h"
#include "support/shown_text.h"
#include "fakes/memory_console.h"
#include "support/case_name.h"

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

const std::string& Start = testing_support::FrameStart;
const std::string& End = testing_support::FrameEnd;

std::string Original(std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

std::string WithEntries(std::string bytes, int entries) {
  if (entries >= 1) bytes[252715] = 0x0D;
  if (entries >= 2) bytes.replace(776338, 8, std::string("rance: \0", 8));
  return bytes;
}

constexpr std::int64_t Exact = patch::ExpectedSize;
constexpr int NoFile = -1;

struct RunCase {
  const char* name;
  std::int64_t targetSize;  // NoFile: no target
  std::function<void(fakes::MemoryConsole&)> prepare;
  std::string messages;
  int exitStatus;
  int entriesWritten;   // the target afterwards: the original with this many entries
  bool backupOfTarget;  // else the backup is absent or what was there before
  friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class PatchRunTest : public testing::TestWithParam<RunCase>, protected testing_support::MemoryRun {
 protected:
  void Run() { WithOneKey(patch::PatchRun); }
};

// The folder's turn is had before the copy and let go after the last of the
// file work, before the key wait: another run never reads the target while
// this one may still open it for writing, and no run waits on a player.
void ExpectTheFileWorkWithinTheTurn(const std::vector<std::string>& log) {
  const auto begin = std::find(log.begin(), log.end(), "BeginFolderTurn korvane.exe");
  const auto end = std::find(log.begin(), log.end(), "EndFolderTurn");
  const auto wait = std::find(log.begin(), log.end(), "ReadConsoleInputA");
  ASSERT_NE(begin, log.end()) << "no turn taken";
  ASSERT_NE(end, log.end()) << "the turn was never let go";
  EXPECT_EQ(std::count(log.begin(), log.end(), "EndFolderTurn"), 1);
  EXPECT_LT(end, wait) << "the turn is held through the key wait";
  for (const char* fileWork :
       {"CopyFileA", "CreateFileA korvane.exe", "WriteFile", "CloseHandle"}) {
    const auto first = std::find(log.begin(), wait, fileWork);
    const auto last = std::find(std::make_reverse_iterator(wait), log.rend(), fileWork);
    if (first == wait) continue;
    EXPECT_LT(begin, first) << fileWork << " before the turn";
    EXPECT_LT(last.base() - 1, end) << fileWork << " after the turn";
  }
}

TEST_P(PatchRunTest, ReportsTheOutcomeAndLeavesTheFilesRight) {
  const RunCase& c = GetParam();
  const std::string target = c.targetSize == NoFile ? "" : Original(c.targetSize);
  if (c.targetSize != NoFile) WriteBytes(patch::TargetFileName, target);
  c.prepare(console);
  std::optional<std::string> backupBefore;
  if (fs::exists(patch::BackupFileName)) backupBefore = ReadBytes(patch::BackupFileName);

  Run();

  EXPECT_EQ(output.Text(), c.messages);
  EXPECT_EQ(rtl::ExitCode, c.exitStatus);
  if (c.targetSize == NoFile) {
    EXPECT_FALSE(fs::exists(patch::TargetFileName));
  } else {
    EXPECT_TRUE(ReadBytes(patch::TargetFileName) == WithEntries(target, c.entriesWritten))
        << "target bytes differ";
  }
  if (c.backupOfTarget) {
    EXPECT_TRUE(ReadBytes(patch::BackupFileName) == target) << "backup is not the original";
  } else if (backupBefore) {
    EXPECT_EQ(ReadBytes(patch::BackupFileName), *backupBefore) << "an existing backup was touched";
  } else {
    EXPECT_FALSE(fs::exists(patch::BackupFileName));
  }
  EXPECT_EQ(console.OpenDiskHandles(), 0) << "the target is closed";
  ExpectTheFileWorkWithinTheTurn(console.CallLog());
  EXPECT_FALSE(console.HasFolderTurn());
}

void Nothing(fakes::MemoryConsole&) {}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PatchRunTest,
    testing::Values(
        RunCase{"Success", Exact, Nothing, Start + BackupMade + Patching + Success + End,
                patch::ExitPatched, 2, true},
        RunCase{"BackupAlreadyPresent", Exact,
                [](fakes::MemoryConsole&) { WriteBytes(patch::BackupFileName, "an older backup"); },
                Start + BackupFailed + BackupFailedAdvice + End, patch::ExitNoBackup, 0, false},
        RunCase{"NoTarget", NoFile, Nothing, Start + BackupFailed + BackupFailedAdvice + End,
                patch::ExitNoBackup, 0, false},
        RunCase{"OneByteShort", Exact - 1, Nothing,
                Start + BackupMade + WrongSize + Blank + WrongSizeAdvice + End,
                patch::ExitWrongSize, 0, true},
        RunCase{"OneByteLong", Exact + 1, Nothing,
                Start + BackupMade + WrongSize + Blank + WrongSizeAdvice + End,
                patch::ExitWrongSize, 0, true},
        RunCase{
            "OpenFails", Exact,
            [](fakes::MemoryConsole& c) { c.FailCall(Call::CreateFileA, ERROR_SHARING_VIOLATION); },
            Start + BackupMade + Blank + OpenFailed + End, patch::ExitOpenFailed, 0, true},
        RunCase{"SizeQueryFails", Exact,
                [](fakes::MemoryConsole& c) { c.FailCall(Call::GetFileSizeEx); },
                Start + BackupMade + WrongSize + Blank + WrongSizeAdvice + End,
                patch::ExitWrongSize, 0, true},
        RunCase{"FirstSeekFails", Exact,
                [](fakes::MemoryConsole& c) { c.FailCall(Call::SetFilePointerEx); },
                Start + BackupMade + Patching + Failure + End, patch::ExitWriteFailed, 0, true},
        RunCase{"FirstWriteFails", Exact,
                [](fakes::MemoryConsole& c) { c.FailCall(Call::WriteFile, ERROR_DISK_FULL); },
                Start + BackupMade + Patching + Failure + End, patch::ExitWriteFailed, 0, true},
        RunCase{"SecondWriteFailsAndTheFirstStays", Exact,
                [](fakes::MemoryConsole& c) { c.FailCall(Call::WriteFile, ERROR_DISK_FULL, 1); },
                Start + BackupMade + Patching + Failure + End, patch::ExitWriteFailed, 1, true},
        RunCase{"ShortWriteIsAFailure", Exact,
                [](fakes::MemoryConsole& c) { c.ShortenNextWrite(0); },
                Start + BackupMade + Patching + Failure + End, patch::ExitWriteFailed, 0, true}),
    testing_support::CaseName());

TEST_F(PatchRunTest, SecondRunStopsAtTheBackup) {
  const std::string target = Original(Exact);
  WriteBytes(patch::TargetFileName, target);
  Run();
  ASSERT_EQ(rtl::ExitCode, patch::ExitPatched);
  testing_support::OutputCapture second;
  Run();
  EXPECT_EQ(second.Text(), Start + BackupFailed + BackupFailedAdvice + End);
  EXPECT_EQ(rtl::ExitCode, patch::ExitNoBackup);
  EXPECT_TRUE(ReadBytes(patch::TargetFileName) == WithEntries(target, 2));
  EXPECT_TRUE(ReadBytes(patch::BackupFileName) == target);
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
  EXPECT_EQ(output.Text(), Start + BackupMade + Blank + OpenFailed + End);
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
