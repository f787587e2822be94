// The patch run: the backup, the open, the size check, the two writes and
// the outcome, in the frame every run has (run_frame.h). A target that
// already holds the patch is not backed up: its copy would be taken for the
// original. After each failure's message a line names its cause and the
// way out (way_out.h).
#pragma once

#include <string_view>

#include "patch/exit_status.h"
#include "patch/run_frame.h"
#include "patch/target.h"

namespace patch {

constexpr std::string_view BackupMadeMessage =
    "|08* |03Created backup of |11korvane.exe |03to |11korvane.exe.old|08.";
constexpr std::string_view PatchingMessage = "  |03Patching |11korvane.exe|03...";
constexpr std::string_view SuccessMessage = "|10success|08!";
constexpr std::string_view FailureMessage = "|04failure|08!";
constexpr std::string_view WrongSizeMessage =
    "|03File size of |11korvane.exe|03 does not match the size this patch was intended "
    "for|08,\r\n|03aborting|08!";
constexpr std::string_view WrongSizeAdviceMessage =
    "|08(|03Ensure that you are running Korvane |111.03s|08, |03and if so|08, |03you may "
    "consider\r\nre-installing and trying this patch again|08!)";
constexpr std::string_view BackupFailedMessage =
    "|03Could not create backup of |11korvane.exe|03 to |11korvane.exe.old|08, |03aborting|08!";
constexpr std::string_view BackupFailedAdviceMessage =
    "|08(|03Backup file may already exist, rename, move or delete and try again|08!)";
constexpr std::string_view AlreadyPatchedMessage =
    "|11korvane.exe |03already holds the patch|08, |03nothing was done|08!";

// Runs every step once and leaves the outcome in rtl::ExitCode; the caller
// halts.
void PatchRun();

}  // namespace patch
