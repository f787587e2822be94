#include "coverage/coverage_counts.h"

#include <atomic>

// GCC's runtime for --coverage.
extern "C" void __gcov_dump(void);

namespace coverage {

void WriteCounts() noexcept {
  // Once: a second way out while the first writes (the last resort's thread,
  // or a crash in the writing itself, where memory was refused) would wait
  // for the writer's lock for ever.
  static std::atomic<bool> written{false};
  if (!written.exchange(true)) __gcov_dump();
}

}  // namespace coverage
