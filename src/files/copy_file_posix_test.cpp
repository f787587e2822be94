#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "files/copy_file_posix.h"
#include "files/folder_sync_posix.h"
#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "support/case_name.h"
#include "support/copy_by_count.h"
#include "support/clearing_runs.h"
#include "support/refused_call.h"
#include "support/scratch_dir.h"
#include "win/win_api.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FolderEntries;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

class CopyFilePosixTest : public testing::Test {
 protected:
  testing_support::ScratchDir scratch;
};

TEST_F(CopyFilePosixTest, CopiesBytesPermissionsAndTime) {
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  WriteBytes("source", bytes);
  // Execute bits too: an executable keeps them.
  ASSERT_EQ(::chmod("source", 0754), 0);
  const struct timeval times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimes("source", times), 0);

  ASSERT_TRUE(win::CopyFileA("source", "copy", TRUE));
  EXPECT_TRUE(ReadBytes("copy") == bytes);
  struct stat info {};
  ASSERT_EQ(::stat("copy", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0754u);
  EXPECT_EQ(info.st_mtime, 1234567890);
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"copy", "source"}));
}

TEST_F(CopyFilePosixTest, NeverReplacesWhatIsAtTheNewName) {
  WriteBytes("source", "new");
  WriteBytes("taken", "old");
  ASSERT_EQ(::symlink("missing-target", "dangling"), 0);

  EXPECT_FALSE(win::CopyFileA("source", "taken", TRUE));
  EXPECT_EQ(win::GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadBytes("taken"), "old");

  EXPECT_FALSE(win::CopyFileA("source", "dangling", TRUE));
  EXPECT_EQ(win::GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(fs::exists("missing-target")) << "the link was followed";
  EXPECT_TRUE(fs::is_symlink("dangling"));
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"dangling", "source", "taken"}));
}

TEST_F(CopyFilePosixTest, RefusesSourcesThatAreNotRegularFiles) {
  fs::create_directory("folder");
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(::symlink("loop", "loop"), 0);
  struct Refusal {
    const char* source;
    DWORD error;
  };
  for (const Refusal& r :
       {Refusal{"folder", ERROR_ACCESS_DENIED}, Refusal{"pipe", ERROR_INVALID_PARAMETER},
        Refusal{"/dev/null", ERROR_INVALID_PARAMETER}, Refusal{"dangling", ERROR_FILE_NOT_FOUND},
        Refusal{"loop", ERROR_CANT_RESOLVE_FILENAME}, Refusal{"absent", ERROR_FILE_NOT_FOUND}}) {
    SCOPED_TRACE(r.source);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(win::CopyFileA(r.source, "copy", TRUE));
    EXPECT_EQ(win::GetLastError(), r.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(fs::symlink_status("copy")));
  }
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"dangling", "folder", "loop", "pipe"}));
}

TEST_F(CopyFilePosixTest, FailedCopyLeavesNothingBehind) {
  WriteBytes("source", std::string(256 * 1024, 'k'));
  // A file size limit makes the copy's writes fail part way, as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  const DWORD error = win::GetLastError();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(copied);
  EXPECT_EQ(error, ERROR_DISK_FULL);
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"source"}));
}

// How the no-replace calls fail, and what else happens when they are made.
struct NoReplaceFailures {
  int linkError;    // 0: the call is made
  int renameError;  // 0: the call is made
  // Another run gives the name its backup just before the rename fails.
  bool nameTakenMeanwhile;
  // How the unnamed file is given its name: 0, the call is made; else the
  // error of a file system with unnamed files but no /proc to name them by.
  int unnamedLinkError = EOPNOTSUPP;
  bool unnamedFiles = false;
};
NoReplaceFailures failures;
bool renameTried = false;

int FakeLink(const char* from, const char* to) {
  if (failures.linkError == 0) return ::link(from, to);
  errno = failures.linkError;
  return -1;
}

// The platform's own, as the tests found them.
const files::NamelessCopyCalls systemLeftovers = files::namelessCopyCalls;

int FakeLinkUnnamed(int fd, const char* to) {
  if (failures.unnamedLinkError == 0) return systemLeftovers.linkUnnamed(fd, to);
  errno = failures.unnamedLinkError;
  return -1;
}

int FakeRenameNoReplace(const char* from, const char* to) {
  renameTried = true;
  if (failures.renameError == 0) return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (failures.nameTakenMeanwhile) WriteBytes(to, "the other run's backup");
  errno = failures.renameError;
  return -1;
}

struct PublishCase {
  const char* name;
  NoReplaceFailures failures;
  bool copied;
  DWORD error;  // when not copied
  bool renameTried;
  friend void PrintTo(const PublishCase& c, std::ostream* os) { *os << c.name; }
};

class CopyFilePublishTest : public testing::TestWithParam<PublishCase> {
 protected:
  CopyFilePublishTest() {
    failures = GetParam().failures;
    renameTried = false;
    files::noReplaceCalls = {FakeLink, FakeRenameNoReplace, ::rename};
    files::namelessCopyCalls.linkUnnamed = FakeLinkUnnamed;
    if (!failures.unnamedFiles) {
      files::namelessCopyCalls.openUnnamed = testing_support::Refused<EOPNOTSUPP>;
    }
  }
  ~CopyFilePublishTest() override {
    files::noReplaceCalls = saved_;
    files::namelessCopyCalls = systemLeftovers;
  }

  testing_support::ScratchDir scratch;

 private:
  files::NoReplaceCalls saved_ = files::noReplaceCalls;
};

TEST_P(CopyFilePublishTest, EachFileSystemGetsAWholeCopyOrNothingAndNothingIsReplaced) {
  const PublishCase& c = GetParam();
  const std::string bytes(100000, 'b');
  WriteBytes("source", bytes);

  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  EXPECT_EQ(copied != FALSE, c.copied);
  EXPECT_EQ(renameTried, c.renameTried);
  if (c.copied) {
    EXPECT_TRUE(ReadBytes("copy") == bytes);
    EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"copy", "source"}));
    return;
  }
  EXPECT_EQ(win::GetLastError(), c.error);
  if (c.failures.nameTakenMeanwhile) {
    EXPECT_EQ(ReadBytes("copy"), "the other run's backup");
    EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"copy", "source"}));
  } else {
    EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"source"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, CopyFilePublishTest,
    testing::Values(
        PublishCase{"HardLinks", {0, EIO, false}, true, 0, false},
        PublishCase{"NoHardLinks", {EPERM, 0, false}, true, 0, true},
        PublishCase{"FatThroughFuse", {EPERM, EINVAL, false}, true, 0, true},
        PublishCase{"NeitherOnAnOldKernel", {EOPNOTSUPP, ENOSYS, false}, true, 0, true},
        PublishCase{
            "FatThroughFuseAnotherRunFirst", {EPERM, EINVAL, true}, false, ERROR_FILE_EXISTS, true},
        // A refusal is not a missing feature: no weaker way is tried.
        PublishCase{"LinkFailsOtherwise", {EIO, 0, false}, false, ERROR_IO_DEVICE, false},
        PublishCase{"RenameFailsOtherwise", {EPERM, EIO, false}, false, ERROR_IO_DEVICE, true},
        // Files with no name, named through /proc; where there is no /proc,
        // the copy is made again under a temporary name.
        PublishCase{"UnnamedFiles", {EIO, EIO, false, 0, true}, true, 0, false},
        PublishCase{"UnnamedFilesWithoutProc", {0, EIO, false, ENOENT, true}, true, 0, false},
        PublishCase{
            "UnnamedFileNameRefused", {0, 0, false, EIO, true}, false, ERROR_IO_DEVICE, false}),
    testing_support::CaseName());

}  // namespace

namespace {

// What the folder's sync answers, for each way of putting the copy in place.
int folderSyncAnswer = 0;
int FakeSyncFolder(int) {
  if (folderSyncAnswer == 0) return 0;
  errno = folderSyncAnswer;
  return -1;
}

struct FolderSyncCase {
  const char* name;
  int answer;
  bool kept;  // the backup stays, and the copy succeeds
  friend void PrintTo(const FolderSyncCase& c, std::ostream* os) { *os << c.name; }
};

class CopyFileFolderSyncTest : public testing::TestWithParam<FolderSyncCase> {
 protected:
  CopyFileFolderSyncTest() {
    folderSyncAnswer = GetParam().answer;
    files::syncCalls.syncFolder = FakeSyncFolder;
  }
  ~CopyFileFolderSyncTest() override { files::syncCalls = saved_; }

  testing_support::ScratchDir scratch;

 private:
  files::SyncCalls saved_ = files::syncCalls;
};

// A folder that cannot be synced at all leaves the backup as good as it can
// be; one whose sync fails may have lost the backup's name, so the backup is
// taken back and the copy fails, and the run stops before the target.
TEST_P(CopyFileFolderSyncTest, AnIoErrorTakesTheBackupBackAndFails) {
  const FolderSyncCase& c = GetParam();
  WriteBytes("source", std::string(5000, 's'));
  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  EXPECT_EQ(copied != FALSE, c.kept);
  if (c.kept) {
    EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"copy", "source"}));
  } else {
    EXPECT_EQ(win::GetLastError(), ERROR_IO_DEVICE);
    EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"source"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, CopyFileFolderSyncTest,
                         testing::Values(FolderSyncCase{"Synced", 0, true},
                                         FolderSyncCase{"CannotSyncAFolder", EINVAL, true},
                                         FolderSyncCase{"NotSupported", ENOTSUP, true},
                                         FolderSyncCase{"IoError", EIO, false}),
                         testing_support::CaseName());

}  // namespace

namespace {

// What the copy made durable and named, in order: each file by its inode.
std::vector<std::string> steps;
int flushAnswer = 0;

std::string InodeOf(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? std::to_string(info.st_ino) : "?";
}

std::string InodeOf(const char* path) {
  struct stat info {};
  return ::lstat(path, &info) == 0 ? std::to_string(info.st_ino) : "?";
}

int RecordedFlush(int fd) {
  steps.push_back("flush " + InodeOf(fd));
  if (flushAnswer == 0) return ::fsync(fd);
  errno = flushAnswer;
  return -1;
}

int RecordedFolderSync(int fd) {
  steps.push_back("folder synced");
  return ::fsync(fd);
}

int RecordedLink(const char* from, const char* to) {
  steps.push_back("named " + InodeOf(from));
  return ::link(from, to);
}

int RecordedRenameNoReplace(const char* from, const char* to) {
  steps.push_back("named " + InodeOf(from));
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int RecordedRenameOverClaim(const char* from, const char* to) {
  steps.push_back("named " + InodeOf(from));
  return ::rename(from, to);
}

int RecordedLinkUnnamed(int fd, const char* to) {
  steps.push_back("named " + InodeOf(fd));
  return systemLeftovers.linkUnnamed(fd, to);
}

using testing_support::Refused;

struct DurabilityCase {
  const char* name;
  files::NoReplaceCalls calls;  // the way the file system allows
  bool unnamedFiles;
  int flushAnswer;
  friend void PrintTo(const DurabilityCase& c, std::ostream* os) { *os << c.name; }
};

class CopyFileDurabilityTest : public testing::TestWithParam<DurabilityCase> {
 protected:
  CopyFileDurabilityTest() {
    steps.clear();
    flushAnswer = GetParam().flushAnswer;
    files::noReplaceCalls = GetParam().calls;
    files::syncCalls = {RecordedFlush, RecordedFolderSync};
    files::namelessCopyCalls.linkUnnamed = RecordedLinkUnnamed;
    if (!GetParam().unnamedFiles) files::namelessCopyCalls.openUnnamed = Refused<EOPNOTSUPP>;
  }
  ~CopyFileDurabilityTest() override {
    files::noReplaceCalls = savedWays_;
    files::syncCalls = savedSteps_;
    files::namelessCopyCalls = systemLeftovers;
  }

  testing_support::ScratchDir scratch;

 private:
  files::NoReplaceCalls savedWays_ = files::noReplaceCalls;
  files::SyncCalls savedSteps_ = files::syncCalls;
};

// A power cut between naming the copy and flushing it would leave a backup
// that is not whole under the backup's name; so on every way the copy is
// flushed before it is named, and a copy whose flush fails is never named.
TEST_P(CopyFileDurabilityTest, TheCopyIsFlushedBeforeItIsNamedAndTheFolderAfter) {
  const DurabilityCase& c = GetParam();
  WriteBytes("source", std::string(70000, 'd'));
  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  if (c.flushAnswer != 0) {
    EXPECT_FALSE(copied);
    EXPECT_EQ(win::GetLastError(), ERROR_IO_DEVICE);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].rfind("flush ", 0), 0u) << steps[0];
    EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"source"}));
    return;
  }
  ASSERT_TRUE(copied);
  const std::string copy = InodeOf("copy");
  EXPECT_EQ(steps, (std::vector<std::string>{"flush " + copy, "named " + copy, "folder synced"}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CopyFileDurabilityTest,
    testing::Values(
        DurabilityCase{"Unnamed", {Refused<EPERM>, Refused<EPERM>, Refused<EPERM>}, true, 0},
        DurabilityCase{"Linked", {RecordedLink, Refused<EPERM>, Refused<EPERM>}, false, 0},
        DurabilityCase{"RenamedWithoutReplacing",
                       {Refused<EPERM>, RecordedRenameNoReplace, Refused<EPERM>},
                       false,
                       0},
        DurabilityCase{"RenamedOverAClaim",
                       {Refused<EPERM>, Refused<EINVAL>, RecordedRenameOverClaim},
                       false,
                       0},
        DurabilityCase{
            "UnnamedFlushFails", {Refused<EPERM>, Refused<EPERM>, Refused<EPERM>}, true, EIO},
        DurabilityCase{
            "LinkedFlushFails", {RecordedLink, Refused<EPERM>, Refused<EPERM>}, false, EIO},
        DurabilityCase{"RenamedOverAClaimFlushFails",
                       {Refused<EPERM>, Refused<EINVAL>, RecordedRenameOverClaim},
                       false,
                       EIO}),
    testing_support::CaseName());

}  // namespace

namespace {

using testing_support::FolderEntries;
using testing_support::WriteBytes;

using testing_support::CopyFileClearingTest;

// What a killed run left under the backup's temporary name goes, whatever
// the run comes to; a live run's copy (held), a link, a folder and names
// that merely look alike stay, and what a link points at is not touched.
TEST_P(CopyFileClearingTest, WhatAKilledRunLeftGoesAndNothingElse) {
  WriteBytes("source", "the original");
  if (GetParam().backupThere) WriteBytes("copy", "an earlier backup");
  WriteBytes(".copy.k1lled", "half a copy");
  WriteBytes(".copy.Xy9zQ2", "another half");
  WriteBytes(".copy.h0ld3n", "a live run's copy");
  const int held = ::open(".copy.h0ld3n", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  WriteBytes("elsewhere", "what a link points at");
  ASSERT_EQ(::symlink("elsewhere", ".copy.l1nked"), 0);
  fs::create_directory(".copy.f0ldr1");
  const std::vector<std::string> alike = {".copy.short",  ".copy.toolong",  "copy.k1lled",
                                          ".copy.k1!led", ".source.k1lled", ".copy.k1lled~"};
  for (const std::string& name : alike) WriteBytes(name, "not korvfix's");

  EXPECT_EQ(win::CopyFileA("source", "copy", TRUE) != FALSE, !GetParam().backupThere);
  ::close(held);

  std::vector<std::string> expected = {".copy.f0ldr1", ".copy.h0ld3n", ".copy.l1nked",
                                       "copy",         "elsewhere",    "source"};
  expected.insert(expected.end(), alike.begin(), alike.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries("."), expected);
  EXPECT_EQ(testing_support::ReadBytes("elsewhere"), "what a link points at");
}

INSTANTIATE_TEST_SUITE_P(Runs, CopyFileClearingTest, testing_support::ClearingRuns(),
                         testing_support::CaseName());

// Where the file system has files without a name, the copy has none until
// it is whole and flushed: a kill before leaves nothing in the folder.
TEST(CopyFileUnnamedTest, TheCopyHasNoNameUntilItIsFlushed) {
  testing_support::ScratchDir scratch;
  const int probe = files::namelessCopyCalls.openUnnamed(".");
  if (probe < 0) GTEST_SKIP() << "this file system has no files without a name: errno " << errno;
  ::close(probe);
  WriteBytes("source", std::string(70000, 'u'));
  static std::vector<std::string> seenAtTheFlush;
  const files::SyncCalls saved = files::syncCalls;
  files::syncCalls.flushCopy = [](int fd) {
    seenAtTheFlush = FolderEntries(".");
    return ::fsync(fd);
  };
  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  files::syncCalls = saved;
  ASSERT_TRUE(copied);
  EXPECT_EQ(seenAtTheFlush, (std::vector<std::string>{"source"}));
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"copy", "source"}));
}

// The descriptors this process has open on `path`.
int OpenDescriptorsOf(const std::string& path) {
  const std::string file = fs::canonical(path).string();
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == file) ++count;
  }
  return count;
}

class CopyFileLettingGoTest : public testing::Test {
 protected:
  void SetUp() override {
    const int probe = files::namelessCopyCalls.openUnnamed(".");
    if (probe < 0) GTEST_SKIP() << "this file system has no files without a name: errno " << errno;
    ::close(probe);
    WriteBytes("source", std::string(70000, 'u'));
  }
  void TearDown() override {
    files::syncCalls = savedDurability;
    files::namelessCopyCalls = savedLeftovers;
  }

  testing_support::ScratchDir scratch;
  const files::SyncCalls savedDurability = files::syncCalls;
  const files::NamelessCopyCalls savedLeftovers = files::namelessCopyCalls;
};

// Another run that patches the target waits for every process that has it
// open, and a flush on a slow disk is long: the copy reads the target whole
// and lets go of it before its flush.
TEST_F(CopyFileLettingGoTest, TheTargetIsLetGoBeforeTheCopyIsFlushed) {
  static int heldAtTheFlush;
  heldAtTheFlush = -1;
  files::syncCalls.flushCopy = [](int fd) {
    heldAtTheFlush = OpenDescriptorsOf("source");
    return ::fsync(fd);
  };
  ASSERT_TRUE(win::CopyFileA("source", "copy", TRUE));
  EXPECT_EQ(heldAtTheFlush, 0);
}

// Where the unnamed copy cannot be named after all, the copy is made again
// with a name, from the target read again: only if it is still the same
// file, or the backup would be a copy of one file and the patch go to
// another.
TEST_F(CopyFileLettingGoTest, AFallbackToANamedCopyReadsOnlyTheFileItLetGo) {
  static bool replace;
  files::namelessCopyCalls.linkUnnamed = [](int, const char*) {
    if (replace) {
      WriteBytes("update", std::string(70000, 'v'));
      fs::rename("update", "source");
    }
    errno = EOPNOTSUPP;
    return -1;
  };
  replace = false;
  ASSERT_TRUE(win::CopyFileA("source", "copy", TRUE));
  EXPECT_EQ(ReadBytes("copy"), std::string(70000, 'u'));

  fs::remove("copy");
  replace = true;
  EXPECT_FALSE(win::CopyFileA("source", "copy", TRUE));
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"source"}));
}

// A run that does not get the folder's lock in time (another run stuck with
// it on a hung drive) clears nothing: a copy that other run has just made
// may not be held yet. A later run clears what is left.
TEST(CopyFileFolderLockTest, ARunWithoutTheFolderLockClearsNothing) {
  testing_support::ScratchDir scratch;
  WriteBytes("source", "bytes");
  WriteBytes(".copy.abc123", "what a killed run left");
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  ::close(folder);
  EXPECT_TRUE(copied);
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{".copy.abc123", "copy", "source"}));

  fs::remove("copy");
  ASSERT_TRUE(win::CopyFileA("source", "copy", TRUE));
  EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"copy", "source"}));
}

// Once a break is asked for, no named temporary is made: a last resort
// that comes while it is being made would leave it behind. The process
// halts at the copy's end, with the run's status.
TEST(CopyFileBreakDeathTest, NoTemporaryIsMadeOnceABreakIsAskedFor) {
  GTEST_FLAG_SET(death_test_style, "fast");
  testing_support::ScratchDir scratch;
  WriteBytes("source", "bytes");
  EXPECT_EXIT(
      {
        files::namelessCopyCalls.openUnnamed = testing_support::Refused<EOPNOTSUPP>;
        files::namelessCopyCalls.hold = [](int) -> int { std::_Exit(3); };  // a temporary made
        rtl::ExitCode = 6;
        rtl::NoteHaltRequest();
        win::CopyFileA("source", "copy", TRUE);
        std::_Exit(4);  // went on after the copy
      },
      testing::ExitedWithCode(6), "");
  EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"source"});
}

}  // namespace

namespace {

// A drive whose files end after `delivered` bytes whatever their size says,
// or one that gives `extra` bytes past their end (a file still being
// written); the kernel's own copy refused where `kernelCopies` is false, as
// on FUSE drives, so that the copy reads.
struct Drive {
  off_t delivered = -1;  // -1: all
  int extra = 0;
  bool kernelCopies = false;
};
Drive drive;
off_t given = 0;

ssize_t DriveRead(int fd, void* buffer, std::size_t length) {
  if (drive.delivered >= 0) {
    length = static_cast<std::size_t>(std::min<off_t>(length, drive.delivered - given));
    if (length == 0) return 0;
  }
  const ssize_t got = ::read(fd, buffer, length);
  if (got == 0 && drive.extra > 0) {
    --drive.extra;
    static_cast<char*>(buffer)[0] = 'x';
    return 1;
  }
  if (got > 0) given += got;
  return got;
}

ssize_t DriveCopy(int from, int to, std::size_t length) {
  if (!drive.kernelCopies) {
    errno = EXDEV;
    return -1;
  }
  if (drive.delivered >= 0) {
    length = static_cast<std::size_t>(std::min<off_t>(length, drive.delivered - given));
    if (length == 0) return 0;
  }
  const ssize_t got = ::copy_file_range(from, nullptr, to, nullptr, length, 0);
  if (got > 0) given += got;
  return got;
}

struct CountCase {
  const char* name;
  Drive drive;
  bool unnamedFiles;
  DWORD error;  // 0: copied whole
  friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class CopyFileCountTest : public testing::TestWithParam<CountCase> {
 protected:
  CopyFileCountTest() {
    drive = GetParam().drive;
    given = 0;
    files::readCalls = {DriveCopy, DriveRead};
    if (!GetParam().unnamedFiles) {
      files::namelessCopyCalls.openUnnamed = testing_support::Refused<EOPNOTSUPP>;
    }
  }
  ~CopyFileCountTest() override {
    files::readCalls = saved_;
    files::namelessCopyCalls = systemLeftovers;
  }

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
        CountCase{"Whole", {}, true, 0},
        CountCase{"EndsEarly", {1024, 0, false}, true, ERROR_HANDLE_EOF},
        CountCase{"EndsEarlyUnderATemporaryName", {1024, 0, false}, false, ERROR_HANDLE_EOF},
        CountCase{"EndsEarlyInTheKernelsCopy", {65536, 0, true}, true, ERROR_HANDLE_EOF},
        CountCase{"EndsOneByteEarly", {199999, 0, false}, true, ERROR_HANDLE_EOF},
        CountCase{"GoesOnPastItsSize", {-1, 1, false}, true, ERROR_FILE_INVALID},
        CountCase{
            "GoesOnPastItsSizeUnderATemporaryName", {-1, 1, false}, false, ERROR_FILE_INVALID},
        CountCase{"WholeByTheKernelsCopy", {-1, 0, true}, true, 0},
        CountCase{"GoesOnPastItsSizeAfterTheKernelsCopy", {-1, 1, true}, true, ERROR_FILE_INVALID}),
    testing_support::CaseName());

// Stopping short in the kernel's copy is the reads' to judge: they go on
// where it stopped.
TEST(CopyFileCountKernelTest, AKernelCopyThatReportsNothingLeavesTheRestToTheReads) {
  testing_support::ScratchDir scratch;
  const files::ReadCalls saved = files::readCalls;
  files::readCalls.copyRange = [](int, int, std::size_t) -> ssize_t { return 0; };
  const std::string bytes(100000, 'k');
  WriteBytes("source", bytes);
  const BOOL copied = win::CopyFileA("source", "copy", TRUE);
  files::readCalls = saved;
  ASSERT_TRUE(copied);
  EXPECT_TRUE(ReadBytes("copy") == bytes);
}

}  // namespace
