// A fault planted for the fault tier's controls, the same on both platforms:
// a break handler, asked before korvfix's own, that ends the run with
// status 0, the status of a patched target, once the backup exists. The
// tier must tell such a run from one that patched.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "patch/program.h"
#include "win/win_api.h"

namespace forced {

inline BOOL WINAPI EndWellAfterTheBackup(DWORD) {
  std::error_code error;
  if (std::filesystem::exists("korvane.exe.old", error)) std::_Exit(0);
  return FALSE;
}

// korvfix's own handler first: the one added last is asked first.
inline void PlantEndingWellAfterTheBackup() {
  patch::ListenForBreaks();
  win::SetConsoleCtrlHandler(EndWellAfterTheBackup, TRUE);
}

}  // namespace forced
