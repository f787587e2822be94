// A run of the program in a scratch folder of its own, on an in-memory
// console with the console unit loaded as the program loads it, and what
// it writes captured.
#pragma once

#include <gtest/gtest.h>

#include "crt/crt_state.h"
#include "fakes/memory_console.h"
#include "support/console_session.h"
#include "support/output_capture.h"
#include "support/scratch_dir.h"

namespace testing_support {

class MemoryRun {
 protected:
  MemoryRun() { crt::ConsoleIn = console.OpenInput(); }

  // Runs `run` with one key typed, which its wait must take, and no more.
  void WithOneKey(void (*run)()) {
    console.QueueKey(0x41, 'a');
    run();
    EXPECT_EQ(console.PendingInput(), 0u) << "the run waits for one key";
  }

  ScratchDir scratch;
  fakes::MemoryConsole console{80, 25};
  ConsoleSession session{console, false};
  OutputCapture output;
};

}  // namespace testing_support
