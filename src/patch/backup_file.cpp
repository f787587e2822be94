/*
 * Sorts the backup file into kinds and compares it with the target. LookAtBackup goes from
 * attributes to an open handle: a missing file and an unreadable one are told apart by the error,
 * anything that is not a plain file is rejected, and then size and identity are read. Only a file
 * of ExpectedSize is searched for the patch. KinshipWithTarget needs the size and identity that
 * LookAtBackup filled in. It reports whether the target is the same file, has the same bytes, is
 * the patched form of the backup, or is something else. Any open or read that fails gives Unknown.
 */
#include "patch/backup_file.h"

#include <algorithm>
#include <vector>

#include "files/file_identity.h"
#include "patch/file_look.h"
#include "patch/patched_file.h"
#include "patch/target.h"

namespace patch {
namespace {

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether the target's byte at `offset` may differ from the backup's: the
// patch wrote it there.
bool WrittenByThePatch(std::int64_t offset, std::uint8_t target) {
  // An offset counts when it lies in [Offset, Offset + Length) of some entry and the target holds
  // that entry's byte there: with Offset 100 and Length 4, offset 102 is checked against Bytes[2].
  return std::any_of(PatchTable.begin(), PatchTable.end(), [offset, target](const PatchEntry& e) {
    return offset >= e.Offset && offset < static_cast<std::int64_t>(e.Offset) + e.Length &&
           e.Bytes[static_cast<std::size_t>(offset - e.Offset)] == target;
  });
}

}  // namespace

BackupLook LookAtBackup() {
  BackupLook look;
  const DWORD attributes = win::GetFileAttributesA(BackupFileName);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only the two not-found errors give Missing; any other failure, such as access denied, gives
    // Unreadable.
    look.kind = IsNotFound(win::GetLastError()) ? BackupKind::Missing : BackupKind::Unreadable;
    return look;
  }
  // Folders, links and devices are never taken for the backup, even where they could be opened.
  constexpr DWORD NotAFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((attributes & NotAFile) != 0) {
    look.kind = BackupKind::NotAFile;
    return look;
  }
  const LookedAt file(BackupFileName);
  // -1 for a handle that did not open sends the next test to Unreadable; size is checked first, so
  // identity is never asked of a failed handle.
  look.size = file.IsOpen() ? SizeOf(file.get()) : -1;
  if (look.size < 0 || !win::GetFileInformationByHandle(file.get(), &look.identity)) {
    look.kind = BackupKind::Unreadable;
  } else if (look.size == 0) {
    look.kind = BackupKind::Empty;
  } else if (look.size != ExpectedSize) {
    look.kind = BackupKind::OtherSize;
  } else {
    // Only a file of exactly the patch's size reaches the search for the patch.
    switch (LookForThePatch(file.get(), look.size)) {
      case PatchLook::Patched:
        look.kind = BackupKind::Patched;
        break;
      case PatchLook::Unpatched:
        look.kind = BackupKind::PatchsSize;
        break;
      case PatchLook::Unreadable:
        look.kind = BackupKind::Unreadable;
        break;
    }
  }
  return look;
}

Kinship KinshipWithTarget(const BackupLook& backup) {
  const LookedAt target(TargetFileName);
  BY_HANDLE_FILE_INFORMATION identity{};
  if (!target.IsOpen() || !win::GetFileInformationByHandle(target.get(), &identity)) {
    return Kinship::Unknown;
  }
  // The backup's name leads to the target itself, for example through a hard link, which is told
  // by identity rather than bytes.
  if (files::SameFile(identity, backup.identity)) return Kinship::SameFile;
  const std::int64_t size = SizeOf(target.get());
  if (size < 0) return Kinship::Unknown;
  // Files of different sizes are Other without reading a byte.
  if (size != backup.size) return Kinship::Other;
  const LookedAt copy(BackupFileName);
  if (!copy.IsOpen()) return Kinship::Unknown;

  constexpr DWORD Chunk = 64 * 1024;
  std::vector<std::uint8_t> theirs(Chunk);
  std::vector<std::uint8_t> ours(Chunk);
  bool patched = false;
  // Both files are read from their current positions in 64 KiB chunks: a size of 150000 is read as
  // 65536, 65536 and 18928.
  for (std::int64_t offset = 0; offset < size;) {
    const auto count = static_cast<DWORD>(std::min<std::int64_t>(Chunk, size - offset));
    if (!ReadExactly(copy.get(), -1, ours.data(), count) ||
        !ReadExactly(target.get(), -1, theirs.data(), count)) {
      return Kinship::Unknown;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (ours[i] == theirs[i]) continue;
      // A differing byte is allowed only where the patch writes exactly the target's byte there;
      // the backup's byte at that offset is not checked.
      if (!WrittenByThePatch(offset + i, theirs[i])) return Kinship::Other;
      patched = true;
    }
    offset += count;
  }
  if (!patched) return Kinship::SameBytes;
  // Only a file of the patch's size was ever written.
  return size == ExpectedSize ? Kinship::OriginalOfIt : Kinship::Other;
}

}  // namespace patch
