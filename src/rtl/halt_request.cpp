#include "rtl/halt_request.h"

#include <atomic>
#include <thread>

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
  HaltEvent();
  mainThread.store(std::this_thread::get_id(), std::memory_order_release);
}

bool OnMainThread() {
  return mainThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool HaltRequested() {
  return requested.load(std::memory_order_acquire);
}

bool NoteHaltRequest() {
  return !requested.exchange(true, std::memory_order_acq_rel);
}

}  // namespace rtl
