// A break (Ctrl+Break, the window closed; on Linux and macOS SIGINT, SIGQUIT,
// SIGHUP, SIGTERM) comes on a thread of its own, while the main thread may be
// painting, copying or waiting for a key. It does not halt from there: it
// asks, and the main thread halts at its next step, in its own order. Only
// a main thread that cannot get there (a terminal that stopped reading, a
// hung drive) is ended from the break's thread, as a last resort.
#pragma once

#include <chrono>

#include "win/win_api.h"

namespace rtl {

// How long the main thread has to halt before the last resort.
constexpr std::chrono::milliseconds LastResortWait{2000};

// On the break's thread: records the request, wakes the main thread, and
// waits for the process to end; after LastResortWait it ends the process
// itself with ExitCode, through TerminateProcess, which puts back only what
// the platform must not leave behind. Called on the main thread, it halts
// at once.
[[noreturn]] void RequestHalt();

// Whether a halt has been asked for: read between the chunks of work that
// may take long, which then stop and call HaltIfRequested.
bool HaltRequested();

// On the main thread, at each step (a write statement, the end of a copy or
// of the key wait): halts if a halt was asked for and none is under way.
void HaltIfRequested();

// Set once a halt is asked for: the key wait waits on it beside the console
// input, so that a break ends the wait at once.
HANDLE HaltEvent();

// The main thread, as the program's start or the units' start-up finds it.
void NoteMainThread();

}  // namespace rtl
