// What a killed run may leave beside the backup on Windows. The copy is
// marked for deletion while it is made, so that the system removes it if
// the process dies; a run killed in the instant between clearing that mark
// and naming the copy leaves it under a temporary name of korvfix's own.
// Every run clears such files first, but only regular files, and only those
// no live run has open: a run keeps its copy open until it has its name.
#pragma once

#include <string>
#include <string_view>

#include "win/win_api.h"

namespace files::leftovers {

// The two marks a copy carries on its open handle, for the copy that makes
// it and the clearing that removes it. The system deletes a file marked for
// deletion once its last handle closes, but refuses the mark on a read-only
// file, which a copy of a read-only target is once it is whole.
BOOL MarkForDeletion(HANDLE file, BOOL mark);
BOOL SetReadOnly(HANDLE file, bool readOnly);
// `attributes` with read-only set or not, as a file's basic information
// takes them (never 0, which would leave them unchanged).
DWORD WithReadOnly(DWORD attributes, bool readOnly);

// The name of a temporary copy of `base`: `base`, ".korvfix-" and eight
// hexadecimal digits.
bool IsTemporaryName(std::string_view name, std::string_view base);

// A temporary name for a copy of `newName`, beside it; `attempt` makes
// another.
std::string TemporaryNameFor(const std::string& newName, unsigned attempt);

// Removes each temporary copy of `newName` that no live run has open.
void Clear(const char* newName);

}  // namespace files::leftovers
