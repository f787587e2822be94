// The undo: the backup put back under the target's name, in one step that
// replaces the patched file, so that the folder holds either the patched
// file beside a whole backup or the original alone, whatever stops it. It
// refuses, changing nothing, where there is no backup, where the backup is
// not a file that can be put back (empty, not a file, another name of the
// target, or already patched), where the target holds the patch and the
// backup has not the size its original had, where the target is a link
// (the move would replace the link and leave the file the game runs
// patched), and where a running program holds the target.
#pragma once

#include <string_view>

#include "patch/exit_status.h"
#include "patch/run_frame.h"

namespace patch {

constexpr std::string_view RestoredMessage =
    "|08* |03Restored |11korvane.exe |03from |11korvane.exe.old|08.";
constexpr std::string_view NothingToRestoreMessage =
    "|03There is no |11korvane.exe.old |03to restore |11korvane.exe |03from|08, |03nothing was "
    "changed|08.";
constexpr std::string_view BackupUnusableMessage =
    "|03Could not restore |11korvane.exe|08, |11korvane.exe.old |03is empty or not a file|08!";
constexpr std::string_view BackupUnusableAdviceMessage =
    "|08(|03Nothing was changed|08. |03A crash can leave an empty one while the original is\r\n"
    "still in place|08: |03delete it and run the patch again|08!)";
constexpr std::string_view BackupIsTheTargetMessage =
    "|03Could not restore |11korvane.exe|08, |11korvane.exe.old |03is another name of it|08!";
constexpr std::string_view BackupIsTheTargetAdviceMessage =
    "|08(|03Nothing was changed|08. |03It is the same file|08, |03not a copy|08: "
    "|03delete it and run the\r\npatch again|08!)";
constexpr std::string_view BackupPatchedMessage =
    "|03Could not restore |11korvane.exe|08, |11korvane.exe.old |03already holds the patch|08!";
constexpr std::string_view BackupPatchedAdviceMessage =
    "|08(|03Nothing was changed|08. |03It is not the original|08: |03reinstall Korvane to undo "
    "the\r\npatch|08, |03or keep the patched file|08!)";
constexpr std::string_view TargetIsALinkMessage =
    "|03Could not restore |11korvane.exe|08, |03it is a link|08; |03the file it leads to is "
    "unchanged|08!";
constexpr std::string_view TargetIsALinkPatchedMessage =
    "|03Could not restore |11korvane.exe|08, |03it is a link|08; |03the file it leads to still "
    "holds\r\nthe patch|08!";
constexpr std::string_view TargetIsALinkAdviceMessage =
    "|08(|03Nothing was changed|08. |03Copy |11korvane.exe.old |03over the file the link leads to "
    "by\r\nhand|08, |03with Korvane closed|08!)";
constexpr std::string_view BackupNotItsOriginalMessage =
    "|03Could not restore |11korvane.exe|08, |11korvane.exe.old |03is not its original|08!";
constexpr std::string_view NotRestoredMessage =
    "|03Could not put |11korvane.exe.old |03back as |11korvane.exe|08, |03aborting|08!";
constexpr std::string_view NotRestoredAdviceMessage =
    "|08(|03Be sure Korvane is closed and you may change this folder|08, |03then try again|08!)";

// Runs every step once and leaves the outcome in rtl::ExitCode; the caller
// halts.
void RestoreRun();

}  // namespace patch
