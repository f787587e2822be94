#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "crt/crt_state.h"
#include "fakes/memory_console.h"
#include "patch/patch_run.h"
#include "patch/restore_run.h"
#include "files/copy_file_win32.h"
#include "rtl/halt.h"
#include "support/case_name.h"
#include "support/copy_by_count.h"
#include "support/clearing_runs.h"
#include "support/console_session.h"
#include "support/original_bytes.h"
#include "support/output_capture.h"
#include "support/scratch_dir.h"
#include "win/win_api.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FolderEntries;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

class CopyFileWin32Test : public testing::Test {
 protected:
  testing_support::ScratchDir scratch;
};

FILETIME LastWrite(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(::GetFileAttributesExA(path, GetFileExInfoStandard, &data));
  return data.ftLastWriteTime;
}

TEST_F(CopyFileWin32Test, CopiesBytesAttributesAndTime) {
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  WriteBytes("source", bytes);
  const HANDLE file = ::CreateFileA("source", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME old{};
  old.dwHighDateTime = 0x01C00000;
  ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &old));
  ::CloseHandle(file);
  ASSERT_TRUE(::SetFileAttributesA("source", FILE_ATTRIBUTE_READONLY));

  ASSERT_TRUE(win::CopyFileA("source", "copy", TRUE)) << win::GetLastError();
  EXPECT_TRUE(ReadBytes("copy") == bytes);
  EXPECT_NE(::GetFileAttributesA("copy") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(LastWrite("copy").dwHighDateTime, old.dwHighDateTime);
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"copy", "source"}));
  ::SetFileAttributesA("source", FILE_ATTRIBUTE_NORMAL);
  ::SetFileAttributesA("copy", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(CopyFileWin32Test, NeverReplacesWhatIsAtTheNewName) {
  WriteBytes("source", "new");
  WriteBytes("taken", "old");
  EXPECT_FALSE(win::CopyFileA("source", "taken", TRUE));
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadBytes("taken"), "old");
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"source", "taken"}));
}

TEST_F(CopyFileWin32Test, RefusesWhatCannotBeCopiedAndLeavesNothing) {
  fs::create_directory("folder");
  WriteBytes("source", "data");
  EXPECT_FALSE(win::CopyFileA("folder", "copy", TRUE));
  EXPECT_FALSE(win::CopyFileA("absent", "copy", TRUE));
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(win::CopyFileA("source", "no-such-folder\\copy", TRUE));
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"folder", "source"}));
}

// Whether "source" could be opened for writing when the copy was flushed.
bool openForWriting = false;

BOOL WINAPI FlushTryingTheSource(HANDLE file) {
  const HANDLE source =
      ::CreateFileA("source", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  openForWriting = source != INVALID_HANDLE_VALUE;
  if (openForWriting) ::CloseHandle(source);
  return ::FlushFileBuffers(file);
}

// Another run that patches the target cannot open it for writing while a
// copy has it open, and a flush is slow on a slow disk: the copy reads the
// target whole and lets go of it before its flush.
TEST(CopyFileLettingGoTest, TheTargetIsLetGoBeforeTheCopyIsFlushed) {
  testing_support::ScratchDir scratch;
  WriteBytes("source", std::string(70000, 'g'));
  openForWriting = false;
  const files::WriteThroughCalls saved = files::writeThroughCalls;
  files::writeThroughCalls.flushCopy = FlushTryingTheSource;
  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  files::writeThroughCalls = saved;
  ASSERT_TRUE(copied) << win::GetLastError();
  EXPECT_TRUE(openForWriting) << "the copy still had the target open at its flush";
}

}  // namespace

namespace {

using testing_support::FolderEntries;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

// What reached kernel32 through the durability calls, in order; each file
// by its identity, which a move keeps.
struct Step {
  enum Kind { Opened, Flushed, Moved } kind;
  std::string file;
  DWORD flags = 0;
};
std::vector<Step> steps;

std::string IdOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return "?";
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

std::string IdOf(LPCSTR path) {
  const HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "?";
  std::string id = IdOf(file);
  ::CloseHandle(file);
  return id;
}

// A program that leaves one step out, as the durability calls let a test
// make one: what reaches the system is then judged as any run's is.
enum class Weakening { None, CopyNotFlushed, MoveNotWrittenThrough, MoveMayReplace, PlainOpens };
Weakening weakening = Weakening::None;
DWORD flushAnswer = ERROR_SUCCESS;
DWORD moveAnswer = ERROR_SUCCESS;

HANDLE WINAPI RecordedOpen(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (weakening == Weakening::PlainOpens) flags &= ~static_cast<DWORD>(FILE_FLAG_WRITE_THROUGH);
  const HANDLE file =
      ::CreateFileA(name, access, share, security, disposition, flags, templateFile);
  if (file != INVALID_HANDLE_VALUE && (access & GENERIC_WRITE) != 0) {
    steps.push_back({Step::Opened, IdOf(file), flags});
  }
  return file;
}

BOOL WINAPI RecordedFlush(HANDLE file) {
  if (weakening == Weakening::CopyNotFlushed) return TRUE;
  steps.push_back({Step::Flushed, IdOf(file)});
  if (flushAnswer != ERROR_SUCCESS) {
    ::SetLastError(flushAnswer);
    return FALSE;
  }
  return ::FlushFileBuffers(file);
}

BOOL WINAPI RecordedMove(LPCSTR from, LPCSTR to, DWORD flags) {
  if (weakening == Weakening::MoveNotWrittenThrough)
    flags &= ~static_cast<DWORD>(MOVEFILE_WRITE_THROUGH);
  if (weakening == Weakening::MoveMayReplace) flags |= MOVEFILE_REPLACE_EXISTING;
  steps.push_back({Step::Moved, IdOf(from), flags});
  if (moveAnswer != ERROR_SUCCESS) {
    ::SetLastError(moveAnswer);
    return FALSE;
  }
  return ::MoveFileExA(from, to, flags);
}

// What in `steps` a power cut could cost: the backup (`backup`, the moved
// file) must be flushed before its move, which must neither replace nor be
// left in the cache; the target (`target`, empty when not opened) must be
// opened only then, and written through.
std::vector<std::string> WhatIsNotDurable(const std::string& backup, const std::string& target) {
  std::vector<std::string> problems;
  bool flushed = false;
  bool moved = false;
  bool opened = false;
  for (const Step& step : steps) {
    if (step.kind == Step::Flushed && step.file == backup && !moved) flushed = true;
    if (step.kind == Step::Moved && step.file == backup) {
      moved = true;
      if (!flushed) problems.push_back("the copy was moved into place before it was flushed");
      if ((step.flags & MOVEFILE_REPLACE_EXISTING) != 0) problems.push_back("the move may replace");
      if ((step.flags & MOVEFILE_WRITE_THROUGH) == 0) {
        problems.push_back("the move is not written through");
      }
    }
    if (step.kind == Step::Opened && !target.empty() && step.file == target) {
      opened = true;
      if (!moved) problems.push_back("the target was opened before the backup was in place");
      if ((step.flags & FILE_FLAG_WRITE_THROUGH) == 0) {
        problems.push_back("the target is not written through");
      }
    }
  }
  if (!moved) problems.push_back("the copy was never moved into place");
  if (!target.empty() && !opened) problems.push_back("the target was never opened for writing");
  return problems;
}

class DurabilityCallsTest : public testing::Test {
 protected:
  DurabilityCallsTest() {
    steps.clear();
    weakening = Weakening::None;
    flushAnswer = moveAnswer = ERROR_SUCCESS;
    files::writeThroughCalls = {RecordedOpen, RecordedFlush, RecordedMove};
  }
  ~DurabilityCallsTest() override { files::writeThroughCalls = saved_; }

  testing_support::ScratchDir scratch;

 private:
  files::WriteThroughCalls saved_ = files::writeThroughCalls;
};

using testing_support::Original;

struct RunCase {
  const char* name;
  Weakening weakening;
  std::vector<std::string> problems;  // what the judge must find
  friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class DurableRunTest : public DurabilityCallsTest, public testing::WithParamInterface<RunCase> {
 protected:
  fakes::MemoryConsole console{80, 25};
  testing_support::ConsoleSession session{console, false};
  testing_support::OutputCapture output;
};

// A whole run, as the program makes its calls: the copy flushed, then moved
// into place without replacing and written through, and only then the
// target opened, written through. Each weakening is a program with that
// step left out, which the judge must catch.
TEST_P(DurableRunTest, TheBackupIsOnDiskBeforeTheTargetIsWrittenThrough) {
  const RunCase& c = GetParam();
  const std::string original = Original();
  WriteBytes(patch::TargetFileName, original);
  const std::string target = IdOf(patch::TargetFileName);
  weakening = c.weakening;
  crt::ConsoleIn = console.OpenInput();
  console.QueueKey(0x41, 'a');

  patch::PatchRun();

  EXPECT_EQ(rtl::ExitCode, patch::ExitPatched);
  EXPECT_TRUE(ReadBytes(patch::BackupFileName) == original) << "the backup is not whole";
  EXPECT_EQ(WhatIsNotDurable(IdOf(patch::BackupFileName), target), c.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DurableRunTest,
    testing::Values(RunCase{"AsItIs", Weakening::None, {}},
                    RunCase{"CopyNotFlushed",
                            Weakening::CopyNotFlushed,
                            {"the copy was moved into place before it was flushed"}},
                    RunCase{"MoveNotWrittenThrough",
                            Weakening::MoveNotWrittenThrough,
                            {"the move is not written through"}},
                    RunCase{"MoveMayReplace", Weakening::MoveMayReplace, {"the move may replace"}},
                    RunCase{"TargetOpenedPlainly",
                            Weakening::PlainOpens,
                            {"the target is not written through"}}),
    testing_support::CaseName());

// What in `steps` a power cut could cost a restore: the original (`backup`)
// must take the target's place in one move, replacing it, written through.
std::vector<std::string> WhatTheRestoreLeavesToChance(const std::string& backup) {
  std::vector<std::string> problems;
  int moves = 0;
  for (const Step& step : steps) {
    if (step.kind != Step::Moved) continue;
    ++moves;
    if (step.file != backup) problems.push_back("another file was moved");
    if ((step.flags & MOVEFILE_REPLACE_EXISTING) == 0) problems.push_back("the move replaces not");
    if ((step.flags & MOVEFILE_WRITE_THROUGH) == 0) {
      problems.push_back("the move is not written through");
    }
  }
  if (moves != 1) problems.push_back(std::to_string(moves) + " moves");
  return problems;
}

class DurableRestoreTest : public DurableRunTest {};

// The restore as the program makes its calls, through the same hook that
// judges the patch run's move: the flags that reach kernel32 are the ones
// that count, whatever the layers above them asked for.
TEST_P(DurableRestoreTest, TheOriginalTakesThePlaceInOneMoveWrittenThrough) {
  const RunCase& c = GetParam();
  const std::string original = Original();
  WriteBytes(patch::TargetFileName, std::string(original.size(), 'p'));
  WriteBytes(patch::BackupFileName, original);
  const std::string backup = IdOf(patch::BackupFileName);
  weakening = c.weakening;
  crt::ConsoleIn = console.OpenInput();
  console.QueueKey(0x41, 'a');

  patch::RestoreRun();

  EXPECT_EQ(rtl::ExitCode, patch::ExitRestored);
  EXPECT_TRUE(ReadBytes(patch::TargetFileName) == original) << "the original is not back";
  EXPECT_EQ(WhatTheRestoreLeavesToChance(backup), c.problems);
}

INSTANTIATE_TEST_SUITE_P(Programs, DurableRestoreTest,
                         testing::Values(RunCase{"AsItIs", Weakening::None, {}},
                                         RunCase{"MoveNotWrittenThrough",
                                                 Weakening::MoveNotWrittenThrough,
                                                 {"the move is not written through"}}),
                         testing_support::CaseName());

struct FailureCase {
  const char* name;
  DWORD flushAnswer;
  DWORD moveAnswer;
  DWORD error;  // what the copy fails with
  bool moveTried;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailedStepTest : public DurabilityCallsTest,
                       public testing::WithParamInterface<FailureCase> {};

// A step that fails leaves no backup and no temporary copy, and the copy
// fails with the system's own error; a copy whose flush failed is never
// moved into place.
TEST_P(FailedStepTest, LeavesNothingAndSaysWhy) {
  const FailureCase& c = GetParam();
  WriteBytes("source", std::string(70000, 'w'));
  flushAnswer = c.flushAnswer;
  moveAnswer = c.moveAnswer;
  EXPECT_FALSE(win::CopyFileA("source", "copy", TRUE));
  EXPECT_EQ(win::GetLastError(), c.error);
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"source"}));
  const bool moveTried =
      std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::Moved; });
  EXPECT_EQ(moveTried, c.moveTried);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStepTest,
    testing::Values(
        FailureCase{"FlushFails", ERROR_WRITE_FAULT, ERROR_SUCCESS, ERROR_WRITE_FAULT, false},
        FailureCase{"MoveRefused", ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, true},
        // Another run gave the backup its name first.
        FailureCase{"NameTakenMeanwhile", ERROR_SUCCESS, ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS,
                    true}),
    testing_support::CaseName());

}  // namespace

namespace {

using testing_support::FolderEntries;
using testing_support::WriteBytes;

using testing_support::CopyFileClearingTest;

// What a killed run left under the backup's temporary name goes, read-only
// or not, whatever the run comes to; a live run's copy (open), a folder and
// names that merely look alike stay.
TEST_P(CopyFileClearingTest, WhatAKilledRunLeftGoesAndNothingElse) {
  WriteBytes("source", "the original");
  if (GetParam().backupThere) WriteBytes("copy", "an earlier backup");
  WriteBytes("copy.korvfix-0123abcd", "half a copy");
  WriteBytes("copy.korvfix-89ABCDEF", "a whole copy of a read-only file");
  ASSERT_TRUE(::SetFileAttributesA("copy.korvfix-89ABCDEF", FILE_ATTRIBUTE_READONLY));
  WriteBytes("copy.korvfix-11110000", "a live run's copy");
  const HANDLE live = ::CreateFileA("copy.korvfix-11110000", GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(live, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(::CreateDirectoryA("copy.korvfix-22220000", nullptr));
  const std::vector<std::string> alike = {"copy.korvfix-0123abc", "copy.korvfix-0123abcde",
                                          "copy.korvfix-0123abcg", "source.korvfix-0123abcd",
                                          "copy.korvfix0123abcd"};
  for (const std::string& name : alike) WriteBytes(name, "not korvfix's");

  EXPECT_EQ(win::CopyFileA("source", "copy", TRUE) != FALSE, !GetParam().backupThere);
  ::CloseHandle(live);

  std::vector<std::string> expected = {"copy", "copy.korvfix-11110000", "copy.korvfix-22220000",
                                       "source"};
  expected.insert(expected.end(), alike.begin(), alike.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries("."), expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, CopyFileClearingTest, testing_support::ClearingRuns(),
                         testing_support::CaseName());

// What reached the system of the copy's deletion mark and its durability
// steps, in order.
std::vector<std::string> marks;

BOOL WINAPI FlushNoted(HANDLE file) {
  marks.push_back("flushed");
  return ::FlushFileBuffers(file);
}

BOOL WINAPI MoveNoted(LPCSTR from, LPCSTR to, DWORD flags) {
  marks.push_back("moved");
  return ::MoveFileExA(from, to, flags);
}

BOOL MarkNoted(HANDLE file, BOOL mark) {
  marks.push_back(mark ? "marked" : "unmarked");
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = mark;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Until it is whole and flushed, the system is to delete the copy should the
// process die; the mark comes off only then, and the copy is moved still
// open, so that no other run's clearing can take it meanwhile.
TEST(CopyFileMarkTest, TheCopyIsToBeDeletedUntilItIsWholeAndFlushed) {
  testing_support::ScratchDir scratch;
  WriteBytes("source", std::string(70000, 'm'));
  marks.clear();
  const files::WriteThroughCalls savedSteps = files::writeThroughCalls;
  const files::DeleteOnCloseCalls savedMarks = files::deleteOnCloseCalls;
  files::writeThroughCalls.flushCopy = FlushNoted;
  files::writeThroughCalls.putInPlace = MoveNoted;
  files::deleteOnCloseCalls.markForDeletion = MarkNoted;
  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  files::writeThroughCalls = savedSteps;
  files::deleteOnCloseCalls = savedMarks;
  ASSERT_TRUE(copied) << win::GetLastError();
  EXPECT_EQ(marks, (std::vector<std::string>{"marked", "flushed", "unmarked", "moved"}));
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"copy", "source"}));
}

}  // namespace

namespace {

// A drive whose files end after `delivered` bytes whatever their size says,
// or one that gives `extra` bytes past their end (a file still being
// written).
struct Drive {
  LONGLONG delivered = -1;  // -1: all
  int extra = 0;
};
Drive drive;
LONGLONG given = 0;

BOOL WINAPI DriveRead(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                      LPOVERLAPPED overlapped) {
  if (drive.delivered >= 0) {
    size = static_cast<DWORD>(std::min<LONGLONG>(size, drive.delivered - given));
    if (size == 0) {
      *read = 0;
      return TRUE;
    }
  }
  if (!::ReadFile(file, buffer, size, read, overlapped)) return FALSE;
  if (*read == 0 && drive.extra > 0) {
    --drive.extra;
    static_cast<char*>(buffer)[0] = 'x';
    *read = 1;
  }
  given += *read;
  return TRUE;
}

struct CountCase {
  const char* name;
  Drive drive;
  DWORD error;  // 0: copied whole
  friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class CopyFileCountTest : public testing::TestWithParam<CountCase> {
 protected:
  CopyFileCountTest() {
    drive = GetParam().drive;
    given = 0;
    files::readCalls.readFile = DriveRead;
  }
  ~CopyFileCountTest() override { files::readCalls = saved_; }

  testing_support::ScratchDir scratch;

 private:
  files::ReadCalls saved_ = files::readCalls;
};

// A backup is whole by count: the bytes the source's size said as it was
// opened, neither fewer nor more, or there is no backup and nothing is left.
TEST_P(CopyFileCountTest, TheCopyHoldsTheSourcesSizeOrThereIsNone) {
  testing_support::ExpectACopyWholeByCountOrNone(GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, CopyFileCountTest,
    testing::Values(
        CountCase{"Whole", {}, 0},
        CountCase{"EndsEarly", {1024, 0}, static_cast<DWORD>(ERROR_HANDLE_EOF)},
        CountCase{"EndsOneByteEarly", {199999, 0}, static_cast<DWORD>(ERROR_HANDLE_EOF)},
        CountCase{"GoesOnPastItsSize", {-1, 1}, static_cast<DWORD>(ERROR_FILE_INVALID)}),
    testing_support::CaseName());

}  // namespace
