// For the control of the breaks in the first moments of a run: with
// `listening-late` among its arguments, korvfix_forced.exe undoes, as its
// image loads, the listening its load has just set up, so that its handler
// comes only once the run starts, as in a program that does not listen at
// load.
#include <windows.h>

#include <cstring>

#include "crt/crt_state.h"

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
#if defined(_MSC_VER)
#pragma section(".CRT$XLYZ", long, read)
#if defined(_M_IX86)
#pragma comment(linker, "/INCLUDE:_korvfixUndoListeningAtLoad")
#else
#pragma comment(linker, "/INCLUDE:korvfixUndoListeningAtLoad")
#endif
extern "C" __declspec(allocate(".CRT$XLYZ")) const PIMAGE_TLS_CALLBACK korvfixUndoListeningAtLoad =
    UndoListeningAtLoad;
#else
extern "C" __attribute__((section(".CRT$XLYZ"), used))
const PIMAGE_TLS_CALLBACK korvfixUndoListeningAtLoad = UndoListeningAtLoad;
#endif
