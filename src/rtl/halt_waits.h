// How long a halt from another thread waits for what the main thread holds.
// Every wait is bounded, so that a halt always ends the process: when one
// runs out, the halt goes on without what it waited for. See "Threads and
// locks" in the README.
#pragma once

#include <chrono>

namespace rtl::halt_waits {

// For the write statement in progress; after it, the standard files are
// left unclosed and what was pending in them unpainted.
constexpr std::chrono::milliseconds TextStatement{2000};

// For the terminal console; after it, the terminal's settings are put back
// without the output still pending.
constexpr std::chrono::milliseconds TerminalConsole{1000};

// For the backup copy in progress; after it, the copy's hidden temporary
// file may be left.
constexpr std::chrono::milliseconds UnfinishedCopy{500};

}  // namespace rtl::halt_waits
