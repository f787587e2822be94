// Program start and end: unit start-up, exit procedures, unit finalisation,
// the closing of the standard text files, and the halt a break asks for (the
// request itself, a record, is in halt_request.h).
#pragma once

#include <atomic>
#include <initializer_list>

namespace rtl {

// Set by the program before its units start; units may bind differently for
// a console program.
extern bool IsConsole;

// The status the process ends with. Read by a halt from any thread.
extern std::atomic<int> ExitCode;

using Procedure = void (*)();

struct UnitInfo {
  Procedure Initialization;
  Procedure Finalization;
};

// Binds the standard text files, makes each write statement a step at which
// a halt asked for runs (HaltIfRequested), then runs each unit's start-up in
// order.
void StartUnits(std::initializer_list<const UnitInfo*> units);

// Run, last added first, at the start of the halt.
void AddExitProc(Procedure proc);

// Ends the program, on the main thread: exit procedures, unit finalisations
// (last started first), the standard text files closed, then the process
// exits with ExitCode. A break on another thread asks for it instead
// (RequestHalt). Only the first halt runs; another that comes while it is
// under way waits for the process to end.
[[noreturn]] void Halt();
[[noreturn]] void Halt(int code);

// Whether Halt has begun.
bool HaltUnderWay();

// On the break's thread: notes the request (halt_request.h), wakes the main
// thread's wait, and waits for the process to end; after LastResortWait it
// ends the process itself with ExitCode, through TerminateProcess, which
// puts back only what the platform must not leave behind. Only a main thread
// that cannot get to its next step (a terminal that stopped reading, a hung
// drive) is ended so. Called on the main thread, it halts at once.
[[noreturn]] void RequestHalt();

// On the main thread, at each step (a write statement, the end of a copy,
// of the folder's turn or of the key wait): halts if a halt was asked for
// and none is under way.
void HaltIfRequested();

}  // namespace rtl
