// The line a failure adds after the message the run has always shown for
// it: the cause the run found, from what the system said and what the folder
// holds, and the next step, which gets the player out when followed word for
// word and loses nothing. Where the run leaves a backup of a file it did not
// patch, the step says what to do with it, so that the next run does not
// stop at it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win/win_api.h"

namespace patch {

// The target already holds the patch, so no backup was made; what the
// backup there is decides the line.
constexpr std::string_view KeepTheOriginalWayOut =
    "|08(|11korvane.exe.old |03is its original|08: |03keep it|08. |03To undo the patch|08, "
    "|03run\r\n|11korvfix --restore|08.)";
constexpr std::string_view NoOriginalHereWayOut =
    "|08(|03There is no |11korvane.exe.old |03to undo it with|08: |03keep the patched file|08, "
    "|03or\r\nreinstall Korvane to undo the patch|08.)";
constexpr std::string_view NotTheOriginalWayOut =
    "|08(|11korvane.exe.old |03is not its original|08, |03which had the patch's size and no\r\n"
    "patch|08: |03keep the patched file|08, |03or reinstall Korvane to undo the patch|08.)";

// The backup could not be made.
constexpr std::string_view NoTargetWayOut =
    "|08(|03There is no |11korvane.exe |03here|08: |03run |11korvfix |03in the folder that holds "
    "it|08.)";
constexpr std::string_view TargetNotAFileWayOut =
    "|08(|11korvane.exe |03here is not a file |08(|03a folder|08, |03a device|08, |03or a link to "
    "no file|08):\r\n|03run |11korvfix |03in the folder that holds the game's own "
    "|11korvane.exe|08.)";
constexpr std::string_view BackupIsTheTargetWayOut =
    "|08(|11korvane.exe.old |03is there already|08, |03and is |11korvane.exe |03itself under a "
    "second\r\nname|08: |03remove |11korvane.exe.old |03and run |11korvfix |03again|08.)";
constexpr std::string_view BackupIsACopyWayOut =
    "|08(|11korvane.exe.old |03is there already|08, |03a copy of |11korvane.exe |03as it is "
    "now|08:\r\n|03remove |11korvane.exe.old |03and run |11korvfix |03again|08.)";
constexpr std::string_view BackupIsTheOriginalWayOut =
    "|08(|11korvane.exe.old |03is there already|08, |03the original of |11korvane.exe|08, "
    "|03which\r\nholds some of the patch|08: |03run |11korvfix --restore|08, |03then run "
    "|11korvfix |03again|08.)";
constexpr std::string_view BackupOfThePatchedFileWayOut =
    "|08(|11korvane.exe.old |03is there already|08, |03the original of |11korvane.exe|08, "
    "|03which\r\nholds the patch|08: |03keep it|08. |03To undo the patch|08, |03run |11korvfix "
    "--restore|08.)";
constexpr std::string_view BackupOfAnotherFileWayOut =
    "|08(|11korvane.exe.old |03is there already|08, |03and is no copy of this "
    "|11korvane.exe|08:\r\n|03move |11korvane.exe.old |03to another folder |08(|03it may be the "
    "only copy of another\r\nfile|08) |03and run |11korvfix |03again|08.)";
constexpr std::string_view BackupPatchedWayOut =
    "|08(|11korvane.exe.old |03is there already|08, |03and holds the patch|08, |03so it is no "
    "original|08:\r\n|03remove |11korvane.exe.old |03and run |11korvfix |03again|08.)";
constexpr std::string_view BackupEmptyWayOut =
    "|08(|11korvane.exe.old |03is there already|08, |03and is empty|08, |03as a crash can leave "
    "it|08:\r\n|03remove |11korvane.exe.old |03and run |11korvfix |03again|08.)";
constexpr std::string_view BackupNotAFileWayOut =
    "|08(|11korvane.exe.old |03is there already|08, |03and is not a file|08: |03move it to "
    "another\r\nfolder and run |11korvfix |03again|08.)";
constexpr std::string_view BackupUnreadableWayOut =
    "|08(|11korvane.exe.old |03is there already|08, |03and could not be read|08: |03move it "
    "to\r\nanother folder and run |11korvfix |03again|08.)";
constexpr std::string_view BackupGoneWayOut =
    "|08(|11korvane.exe.old |03was there a moment ago|08, |03and is gone now|08: |03run "
    "|11korvfix |03again|08.)";
constexpr std::string_view DiskFullWayOut =
    "|08(|03The disk is full|08: |03free room on it for a copy of |11korvane.exe|08, |03then "
    "run\r\n|11korvfix |03again|08.)";
constexpr std::string_view WriteProtectedWayOut =
    "|08(|03The drive is read-only|08: |03make it writable and run |11korvfix |03again|08.)";
constexpr std::string_view OpenForWritingWayOut =
    "|08(|03Another program has |11korvane.exe |03open for writing|08: |03close it "
    "|08(|03Korvane|08,\r\n|03its launcher or an updater|08) |03and run |11korvfix |03again|08.)";
constexpr std::string_view EndedEarlyWayOut =
    "|08(|11korvane.exe |03ended before its size while it was read|08: |03the drive may "
    "be\r\ndamaged|08. |03Check it|08, |03or install Korvane on another drive|08, |03and run "
    "|11korvfix |03there|08.)";
constexpr std::string_view ChangedWayOut =
    "|08(|11korvane.exe |03changed while it was copied|08: |03close every program that "
    "may\r\nwrite it |08(|03the game's launcher|08, |03an updater|08) |03and run |11korvfix "
    "|03again|08.)";

// The target could not be opened for writing, or what was opened is not
// the file backed up; the backup is a copy of the untouched file either way.
constexpr std::string_view HeldWayOut =
    "|08(|03A running program holds |11korvane.exe|08: |03close Korvane|08, |03then run "
    "|11korvfix --restore\r\n|03and |11korvfix |03again|08. |11korvane.exe.old |03is a copy of "
    "the untouched file|08.)";
constexpr std::string_view ReplacedWayOut =
    "|08(|11korvane.exe |03was replaced while korvfix ran|08. |11korvane.exe.old |03is a copy of "
    "the\r\nfile that was there|08: |03run |11korvfix --restore |03to put it back|08, |03then "
    "|11korvfix |03again|08.\r\n|03To keep the new file instead|08, |03move |11korvane.exe.old "
    "|03to another folder|08.)";
constexpr std::string_view VanishedWayOut =
    "|08(|11korvane.exe |03went away while korvfix ran|08, |03and |11korvane.exe.old |03is a "
    "copy of\r\nit|08: |03run |11korvfix --restore |03to put it back|08, |03then run |11korvfix "
    "|03again|08.)";

// The write failed; the backup is the whole original.
constexpr std::string_view WriteDiskFullWayOut =
    "|08(|03The disk is full|08. |11korvane.exe.old |03is the whole original|08: |03run "
    "|11korvfix --restore\r\n|03to put it back|08, |03then free room on the disk and run "
    "|11korvfix |03again|08.)";

std::string AlreadyPatchedWayOut();
// `error` is the copy's.
std::string NoBackupWayOut(DWORD error);
// `error` is the open's; `replaced` where the file opened is not the one
// backed up.
std::string OpenFailedWayOut(DWORD error, bool replaced);
// `size` as the size check found it, -1 where it could not be had
// (`error`).
std::string WrongSizeWayOut(std::int64_t size, DWORD error);
std::string WriteFailedWayOut(DWORD error);

}  // namespace patch
