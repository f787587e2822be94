#include "rtl/halt.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "rtl/exception.h"
#include "rtl/file_modes.h"
#include "rtl/halt_request.h"
#include "rtl/printable.h"
#include "rtl/text_file.h"
#include "win/win_api.h"

namespace rtl {

bool IsConsole = false;
std::atomic<int> ExitCode{0};

namespace {

std::vector<Procedure> exitProcs;
std::vector<const UnitInfo*> startedUnits;
std::atomic<bool> halting{false};

void CloseIfOpen(TextRec& rec) {
  if (rec.Mode != fmClosed) Close(rec);
}

}  // namespace

void StartUnits(std::initializer_list<const UnitInfo*> units) {
  NoteMainThread();
  InitStdFiles();
  for (const UnitInfo* unit : units) {
    startedUnits.push_back(unit);
    if (unit->Initialization != nullptr) unit->Initialization();
  }
}

void AddExitProc(Procedure proc) {
  exitProcs.push_back(proc);
}

void Halt() {
  if (halting.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  while (!exitProcs.empty()) {
    const Procedure proc = exitProcs.back();
    exitProcs.pop_back();
    proc();
  }
  while (!startedUnits.empty()) {
    const UnitInfo* unit = startedUnits.back();
    startedUnits.pop_back();
    if (unit->Finalization != nullptr) unit->Finalization();
  }
  CloseIfOpen(Input);
  CloseIfOpen(Output);
  CloseIfOpen(ErrOutput);
  win::ExitProcess(static_cast<UINT>(ExitCode.load()));
}

bool HaltUnderWay() {
  return halting.load();
}

void Halt(int code) {
  ExitCode = code;
  Halt();
}

std::string UnhandledExceptionReport(std::exception_ptr error) {
  std::string className = "unknown exception";
  std::string message;
  std::uintptr_t raisedIn = 0;
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    className = e.ClassName();
    message = e.Message();
    raisedIn = e.RaisedIn();
  } catch (const std::exception& e) {
    className = "std::exception";
    message = e.what();
  } catch (...) {
  }
  std::string where;
  if (raisedIn != 0) {
    char address[2 + 2 * sizeof raisedIn + 1];
    std::snprintf(address, sizeof address, "0x%0*llX", static_cast<int>(2 * sizeof raisedIn),
                  static_cast<unsigned long long>(raisedIn));
    where = std::string(" at ") + address;
  }
  return "Exception " + className + " in module korvfix" + where + ": " + Printable(message) +
         ".\n";
}

void ReportUnhandledException(std::exception_ptr error) {
  const std::string report = UnhandledExceptionReport(error);
  DWORD written = 0;
  win::WriteFile(win::GetStdHandle(STD_ERROR_HANDLE), report.data(),
                 static_cast<DWORD>(report.size()), &written, nullptr);
  ExitCode = UnhandledExceptionExitCode;
}

}  // namespace rtl
