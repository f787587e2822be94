// The counts of a build instrumented for coverage (KORVFIX_COVERAGE), which
// the C runtime writes only at its own exit: the program ends through
// _exit, ExitProcess or a signal, so each of those ways out writes them
// first. In any other build, the program as it ships, this does nothing.
#pragma once

namespace coverage {

// Writes the counts so far. In an instrumented build it writes files, so it
// is not async-signal-safe there; such a build never ships.
void WriteCounts() noexcept;

}  // namespace coverage
