// The console unit on an in-memory console, as the program has it, for as
// long as this lives: the console installed in place of the platform's, the
// unit's state as the program loads it, and, with `startUnit`, the
// standard input and output bound to the console by the unit's start-up. On
// the way out all of it is put back, and so is the Api installed before.
#pragma once

#include "fakes/memory_console.h"

namespace testing_support {

class ConsoleSession {
 public:
  ConsoleSession(fakes::MemoryConsole& console, bool startUnit);
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

 private:
  fakes::MemoryConsole& console_;
};

}  // namespace testing_support
