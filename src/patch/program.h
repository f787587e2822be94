// The program from its arguments to its exit: answers --help and --version,
// refuses a switch it does not know, or runs the patch or the restore
// (--restore) and halts. main() is only this, so that a test program can run
// the very same after it has changed what it needs to.
#pragma once

namespace patch {

int RunProgram(int argc, char** argv);

// From here on a break ends the run as interrupted (status 6): the status
// set, the break handler registered. RunProgram does it before anything
// else of the run; the Windows program does it as its image loads, earlier
// still, before the main thread has noted itself (a break then asks, and
// the main thread halts at its first step). Again is harmless. False where
// the system would not have the handler (on Linux and macOS, no thread to
// wait for the signals): RunProgram then ends before it changes anything.
bool ListenForBreaks();

}  // namespace patch
