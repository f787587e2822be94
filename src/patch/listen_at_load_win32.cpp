// The Windows program listens for breaks from the moment its image loads,
// before the C runtime's start-up and main. Under Wine the first moments of
// a start are long, and a Ctrl+C that finds no handler of the program's ends
// it with status 0, the status of a patched target, before it has done
// anything.
#include "patch/at_load_win32.h"
#include "patch/program.h"

namespace {

void NTAPI ListenAtLoad(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) patch::ListenForBreaks();
}

}  // namespace

// After the C runtime's and the threads library's callbacks: what the
// handler and its registration use must be ready.
KORVFIX_AT_LOAD(".CRT$XLY", korvfixListenAtLoad, ListenAtLoad);
