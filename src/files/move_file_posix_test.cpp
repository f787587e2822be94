/*
 * Tests MoveFileReplacing on real files in a scratch folder, with the folder sync swapped through
 * files::syncCalls for one that counts calls or one that refuses them. SetUp saves the call table
 * and TearDown restores it, so one test's replacement never reaches another. Each test starts with
 * "old" holding "original" and "new" holding "patched".
 */
#include "files/move_file_posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "files/folder_sync_posix.h"
#include "support/refused_call.h"
#include "support/scratch_dir.h"
#include "win/win_api.h"

namespace {

using testing_support::ReadBytes;
using testing_support::WriteBytes;

// The folder syncs the move asks for, counted.
int syncs = 0;
// Counts the call, then still syncs for real, so the move under test behaves as it would without
// the count.
int CountedSync(int fd) {
  ++syncs;
  return ::fsync(fd);
}

class MoveFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before the replacement, so TearDown puts back the table as it was.
    saved = files::syncCalls;
    files::syncCalls.syncFolder = CountedSync;
    syncs = 0;
    WriteBytes("old", "original");
    WriteBytes("new", "patched");
  }
  void TearDown() override { files::syncCalls = saved; }

  files::SyncCalls saved{};
  testing_support::ScratchDir scratch;
};

TEST_F(MoveFileTest, ReplacesInOneStepAndSyncsTheFolderWhenWrittenThrough) {
  struct stat before {};
  ASSERT_EQ(::stat("old", &before), 0);
  ASSERT_TRUE(
      files::MoveFileReplacing("old", "new", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadBytes("new"), "original");
  // Only "new" remains: the old name is gone, not copied.
  EXPECT_EQ(testing_support::FolderEntries("."), std::vector<std::string>{"new"});
  struct stat after {};
  ASSERT_EQ(::stat("new", &after), 0);
  // The same inode shows that the file itself was renamed into place.
  EXPECT_EQ(after.st_ino, before.st_ino) << "moved, not copied";
  // Both names are in ".", so the source folder equals the destination folder and only one sync is
  // made.
  EXPECT_EQ(syncs, 1);

  WriteBytes("old", "again");
  ASSERT_TRUE(files::MoveFileReplacing("old", "new", MOVEFILE_REPLACE_EXISTING));
  // Without write-through the move returns before any sync.
  EXPECT_EQ(syncs, 1) << "synced without write-through";
}

// The move is made, but the system could not say it is on the disk: the
// caller must not say it is done.
TEST_F(MoveFileTest, AFolderThatCannotBeSyncedIsAFailure) {
  // The test expects a refusal with EIO to surface as ERROR_IO_DEVICE.
  files::syncCalls.syncFolder = testing_support::Refused<EIO>;
  EXPECT_FALSE(
      files::MoveFileReplacing("old", "new", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(win::GetLastError(), ERROR_IO_DEVICE);
  // Where a folder cannot be synced at all, nothing better can be done.
  WriteBytes("old", "original");
  // The test expects a refusal with EINVAL to count as success, unlike EIO.
  files::syncCalls.syncFolder = testing_support::Refused<EINVAL>;
  EXPECT_TRUE(
      files::MoveFileReplacing("old", "new", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

TEST_F(MoveFileTest, RefusesWhatItCannotDoAndChangesNothing) {
  EXPECT_FALSE(files::MoveFileReplacing("old", "new", MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(win::GetLastError(), ERROR_NOT_SUPPORTED);
  // A missing source is reported as ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(files::MoveFileReplacing("missing", "new", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(win::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadBytes("old"), "original");
  EXPECT_EQ(ReadBytes("new"), "patched");
  // Neither refusal got as far as a sync.
  EXPECT_EQ(syncs, 0);
}

}  // namespace
