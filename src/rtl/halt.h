// Program start and end: unit start-up, exit procedures, unit finalisation,
// and the closing of the standard text files.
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

// Notes the main thread, binds the standard text files, then runs each
// unit's start-up in order.
void StartUnits(std::initializer_list<const UnitInfo*> units);

// Run, last added first, at the start of the halt.
void AddExitProc(Procedure proc);

// Ends the program, on the main thread: exit procedures, unit finalisations
// (last started first), the standard text files closed, then the process
// exits with ExitCode. A break on another thread asks for it instead (see
// halt_request.h). Only the first halt runs; another that comes while it is
// under way waits for the process to end.
[[noreturn]] void Halt();
[[noreturn]] void Halt(int code);

// Whether Halt has begun.
bool HaltUnderWay();

}  // namespace rtl
