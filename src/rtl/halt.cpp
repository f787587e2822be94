#include "rtl/halt.h"

#include <chrono>
#include <thread>
#include <vector>

#include "rtl/file_modes.h"
#include "rtl/halt_request.h"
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
  InitStdFiles();
  SetStatementStep(HaltIfRequested);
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

void HaltIfRequested() {
  if (HaltRequested() && !HaltUnderWay()) Halt();
}

void RequestHalt() {
  // A break may come before the main thread has noted itself (the Windows
  // program listens from its load on); it then asks, as from any other
  // thread, and the main thread halts at its first step.
  if (OnMainThread()) {
    NoteHaltRequest();
    Halt();
  }
  if (!NoteHaltRequest()) {
    // Another break's request is under way, with its own last resort.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  win::SetEvent(HaltEvent());
  std::this_thread::sleep_for(LastResortWait);
  win::TerminateProcess(static_cast<UINT>(ExitCode.load()));
}

}  // namespace rtl
