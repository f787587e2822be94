// Windows events on Linux and macOS, as far as the program needs them: a
// manual-reset event that any thread may set, once set for good, which a
// poll can wait on beside other descriptors.
#pragma once

#include "win/win_api.h"

namespace platform::events {

// From one thread at a time.
HANDLE Create(bool initiallySet);

// Sets it, from any thread, with only calls a signal handler may make.
BOOL Set(HANDLE event);

// The descriptor that is readable once the event is set; -1 for a handle
// that is no event.
int ReadableWhenSet(HANDLE event);

}  // namespace platform::events
