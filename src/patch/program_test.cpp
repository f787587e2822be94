#include "patch/program.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fakes/memory_console.h"
#include "support/console_session.h"

namespace {

// The program, with a Ctrl+C the instant the break handler exists; what the
// console had been asked by then goes to standard error.
void RunWithABreakAsTheHandlerIsSet() {
  fakes::MemoryConsole console{20, 5, 0x07};
  testing_support::ConsoleSession session{console, false};
  console.WhenAHandlerIsAdded([&console](PHANDLER_ROUTINE handler) {
    std::fprintf(stderr, "calls:");
    for (const auto& call : console.CallLog()) std::fprintf(stderr, " %s;", call.c_str());
    std::fflush(stderr);
    handler(CTRL_C_EVENT);
  });
  char name[] = "korvfix";
  char* argv[] = {name, nullptr};
  patch::RunProgram(1, argv);
}

// The handler comes before the program asks the console for anything else,
// so no moment of the run is left to the system's default (which under Wine
// ends a program with status 0), and a break then ends the run as
// interrupted.
TEST(ProgramDeathTest, TheBreakHandlerComesFirstAndABreakThenEndsTheRunAsInterrupted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithABreakAsTheHandlerIsSet(), testing::ExitedWithCode(6),
              "^calls: SetConsoleCtrlHandler;$");
}

}  // namespace
