#include "rtl/halt_request.h"

#include <atomic>
#include <thread>

#include "rtl/halt.h"

namespace rtl {
namespace {

// Written by the break's thread, read by the main thread: the release and
// acquire order every write the break made before it (none matters today)
// before the main thread's halt.
std::atomic<bool> requested{false};
std::atomic<std::thread::id> mainThread{};

}  // namespace

HANDLE HaltEvent() {
  // Made once, by whichever thread asks first; manual reset, so it stays set.
  static const HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void NoteMainThread() {
  // Made here, so that a break's thread finds it made.
  HaltEvent();
  mainThread.store(std::this_thread::get_id(), std::memory_order_release);
}

bool HaltRequested() {
  return requested.load(std::memory_order_acquire);
}

void HaltIfRequested() {
  if (HaltRequested() && !HaltUnderWay()) Halt();
}

void RequestHalt() {
  // A break may come before the main thread has noted itself (the Windows
  // program listens from its load on); it then asks, as from any other
  // thread, and the main thread halts at its first step.
  if (mainThread.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    requested.store(true, std::memory_order_release);
    Halt();
  }
  if (requested.exchange(true, std::memory_order_acq_rel)) {
    // Another break's request is under way, with its own last resort.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  win::SetEvent(HaltEvent());
  std::this_thread::sleep_for(LastResortWait);
  win::TerminateProcess(static_cast<UINT>(ExitCode.load()));
}

}  // namespace rtl
