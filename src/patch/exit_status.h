// The program's exit statuses, the patch run's and the restore's, one list
// so that a status means one thing whichever was asked. The break handler's
// halt exits with whatever was set last, so a run interrupted before its
// outcome never reports success.
#pragma once

#include "rtl/exception_report.h"

namespace patch {

constexpr int ExitPatched = 0;
constexpr int ExitRestored = 0;
// An unhandled exception (reported on standard error), or a text that could
// not be written.
constexpr int ExitInternalError = rtl::UnhandledExceptionExitCode;
constexpr int ExitNoBackup = 2;
// Also the restore's, for a target a running program holds.
constexpr int ExitOpenFailed = 3;
constexpr int ExitWrongSize = 4;
constexpr int ExitWriteFailed = 5;
constexpr int ExitInterrupted = 6;
constexpr int ExitNothingToRestore = 7;
// Also for a backup that is the target under another name.
constexpr int ExitBackupUnusable = 8;
constexpr int ExitNotRestored = 9;
constexpr int ExitBackupPatched = 10;
constexpr int ExitTargetIsALink = 11;
// An argument that reads as a switch but is none: nothing was read or
// written.
constexpr int ExitUnknownSwitch = 12;
// The target already holds the patch: no backup of it was made, and
// nothing written.
constexpr int ExitAlreadyPatched = 13;
// The restore's, where the target holds the patch and the backup is of
// another size, so that it cannot be the target's original.
constexpr int ExitBackupNotItsOriginal = 14;

// Every status the program exits with, each once.
inline constexpr int ExitStatuses[] = {
    ExitPatched,       ExitInternalError,    ExitNoBackup,
    ExitOpenFailed,    ExitWrongSize,        ExitWriteFailed,
    ExitInterrupted,   ExitNothingToRestore, ExitBackupUnusable,
    ExitNotRestored,   ExitBackupPatched,    ExitTargetIsALink,
    ExitUnknownSwitch, ExitAlreadyPatched,   ExitBackupNotItsOriginal};

}  // namespace patch
