// A break (Ctrl+Break, the window closed; on Linux and macOS SIGINT, SIGQUIT,
// SIGHUP, SIGTERM) comes on a thread of its own, while the main thread may be
// painting, copying or waiting for a key. It does not halt from there: it
// asks, and the main thread halts at its next step, in its own order. This is
// the request as a record, which the long steps below the halt read and the
// key wait waits on; the asking and the halt are in halt.h.
#pragma once

#include <chrono>

#include "win/win_api.h"

namespace rtl {

// How long the main thread has to halt before the last resort.
constexpr std::chrono::milliseconds LastResortWait{2000};

// Whether a halt has been asked for: read between the chunks of work that
// may take long, which then stop and let the main thread's next step halt.
bool HaltRequested();

// Notes that a halt is asked for; false if one had been already.
bool NoteHaltRequest();

// Set once a halt is asked for from another thread: the key wait and the
// folder's turn wait on it beside what they wait for, so that a break ends
// those waits at once.
HANDLE HaltEvent();

// The main thread, as the program's start finds it, before it listens for
// breaks. The halt event is made then, so that a break's thread finds it made.
void NoteMainThread();

// Whether the calling thread is the one noted.
bool OnMainThread();

}  // namespace rtl
