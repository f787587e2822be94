#include "files/unfinished_copy.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "rtl/halt_request.h"

namespace files::unfinished_copy {
namespace {

// Shared between the main thread and a halt's last resort; the names are
// guarded by the lock, `closed` is also read by Allowed without a second
// look at the lock.
std::mutex lock;
std::string temporary;
std::string claim;
std::atomic<bool> closed{false};

// How long the last resort waits for the main thread to finish a step.
constexpr std::chrono::milliseconds StepWait{200};

}  // namespace

Step::Step() : hold_(lock) {}

Step::~Step() = default;

bool Step::Allowed() const {
  return !closed.load(std::memory_order_acquire) && !rtl::HaltRequested();
}

void Step::NoteTemporary(std::string_view path) {
  temporary = path;
}

void Step::NoteClaim(std::string_view path) {
  claim = path;
}

void RemoveAndClose() {
  closed.store(true, std::memory_order_release);
  // A plain try, again and again: a step is short, and a main thread stuck
  // in one (a hung drive) must not keep the process from ending.
  std::unique_lock<std::mutex> hold(lock, std::defer_lock);
  const auto deadline = std::chrono::steady_clock::now() + StepWait;
  while (!hold.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!temporary.empty()) RemoveNoted(temporary.c_str());
  if (!claim.empty()) RemoveNoted(claim.c_str());
  temporary.clear();
  claim.clear();
  hold.release();  // kept: nothing is made or renamed after this
}

}  // namespace files::unfinished_copy
