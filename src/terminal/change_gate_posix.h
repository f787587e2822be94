// The main thread's changes to the terminal (its settings, what it paints),
// and the last one, made on the way out of the process by a signal's
// restorer on any thread: the last comes after any change under way, and
// none follows it. Each side sets its own flag before it reads the other's,
// so one of them always sees the other.
#pragma once

#include <atomic>
#include <ctime>

namespace terminal {

// Where a test steps in between a change's two steps; nowhere here.
struct NoStepIn {
  static void BetweenSteps() {}
};

template <typename StepIn>
class BasicChangeGate {
 public:
  // Makes `change` unless the last change has begun; whether it did.
  template <typename Change>
  bool Make(Change&& change) {
    changing_ = true;
    StepIn::BetweenSteps();
    const bool open = !closed_;
    if (open) change();
    changing_ = false;
    return open;
  }

  // Closes the gate and waits for a change under way, with only what a
  // signal handler may call. Bounded: the handler may have interrupted that
  // very change.
  void CloseFromSignal() {
    closed_ = true;
    for (int waited = 0; changing_ && waited < 1000; ++waited) {
      const timespec millisecond{0, 1'000'000};
      ::nanosleep(&millisecond, nullptr);
    }
  }

 private:
  std::atomic<bool> changing_{false};
  std::atomic<bool> closed_{false};
};

using ChangeGate = BasicChangeGate<NoStepIn>;

}  // namespace terminal
