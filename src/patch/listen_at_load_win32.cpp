// The Windows program listens for breaks from the moment its image loads:
// the loader runs this TLS callback before the C runtime's start-up and
// main. Under Wine the first moments of a start are long, and a Ctrl+C that
// finds no handler of the program's ends it with status 0, the status of a
// patched target, before it has done anything.
#include <windows.h>

#include "patch/program.h"

namespace {

void NTAPI ListenAtLoad(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) patch::ListenForBreaks();
}

}  // namespace

// The loader calls what the image's TLS directory lists, which the linker
// gathers from the .CRT$XL* sections in the order of their names; the
// callback must be kept although nothing refers to it. Y comes after the C
// runtime's and the threads library's own callbacks, so that both are
// ready for what the handler and its registration use.
#if defined(_MSC_VER)
#pragma section(".CRT$XLY", long, read)
#if defined(_M_IX86)
#pragma comment(linker, "/INCLUDE:__tls_used")
#pragma comment(linker, "/INCLUDE:_korvfixListenAtLoad")
#else
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:korvfixListenAtLoad")
#endif
extern "C" __declspec(allocate(".CRT$XLY")) const PIMAGE_TLS_CALLBACK korvfixListenAtLoad =
    ListenAtLoad;
#else
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK korvfixListenAtLoad = ListenAtLoad;
#endif
