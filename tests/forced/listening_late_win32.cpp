// For the control of the breaks in the first moments of a run: with
// `listening-late` among its arguments, korvfix_forced.exe undoes, as its
// image loads, the listening its load has just set up, so that its handler
// comes only once the run starts, as in a program that does not listen at
// load.
#include <cstring>

#include "crt/crt_state.h"
#include "patch/at_load_win32.h"

namespace {

void NTAPI UndoListeningAtLoad(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_PROCESS_ATTACH ||
      std::strstr(::GetCommandLineA(), " listening-late") == nullptr) {
    return;
  }
  ::SetConsoleCtrlHandler(crt::BreakHandler, FALSE);
  crt::ResetConsoleState();
}

}  // namespace

// Right after the program's own callback, in .CRT$XLY.
KORVFIX_AT_LOAD(".CRT$XLYZ", korvfixUndoListeningAtLoad, UndoListeningAtLoad);
