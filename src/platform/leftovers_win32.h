// What a killed run may leave beside the backup on Windows. The copy is
// marked for deletion while it is made, so that the system removes it if
// the process dies; a run killed in the instant between clearing that mark
// and naming the copy leaves it under a temporary name of korvfix's own.
// Every run clears such files first, but only regular files, and only those
// no live run has open: a run keeps its copy open until it has its name.
#pragma once

#include <string>
#include <string_view>

namespace platform::leftovers {

// The name of a temporary copy of `base`: `base`, ".korvfix-" and eight
// hexadecimal digits.
bool IsTemporaryName(std::string_view name, std::string_view base);

// A temporary name for a copy of `newName`, beside it; `attempt` makes
// another.
std::string TemporaryNameFor(const std::string& newName, unsigned attempt);

// Removes each temporary copy of `newName` that no live run has open.
void Clear(const char* newName);

}  // namespace platform::leftovers
