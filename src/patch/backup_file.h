// What korvane.exe.old is, as both runs ask it: the restore, whether it may
// put it back; the patch run, what a player who finds it in the way is to do
// with it.
#pragma once

#include <cstdint>

#include "win/win_api.h"

namespace patch {

enum class BackupKind {
  Missing,
  // What a crash on a drive without hard links can leave, the original
  // still in place.
  Empty,
  // A folder, a link, a device: nothing this program made.
  NotAFile,
  Unreadable,
  // A copy of a patched file, which undoes nothing.
  Patched,
  // Of the patch's size, without the patch: the original the patch run
  // backed up.
  PatchsSize,
  // Of another size: what a run that stopped at the size check backed up.
  OtherSize,
};

struct BackupLook {
  BackupKind kind = BackupKind::Missing;
  std::int64_t size = -1;
  // Where it was opened.
  BY_HANDLE_FILE_INFORMATION identity{};
};

BackupLook LookAtBackup();

// What the backup is to the target as it is now.
enum class Kinship {
  // korvane.exe itself under a second name.
  SameFile,
  // A copy of it: what a run that stopped before its writes made.
  SameBytes,
  // The file the target was before some or all of the patch was written.
  OriginalOfIt,
  Other,
  // One of the two could not be read.
  Unknown,
};

// Of a backup LookAtBackup found to be a file of either size.
Kinship KinshipWithTarget(const BackupLook& backup);

}  // namespace patch
