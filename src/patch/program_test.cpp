#include "patch/program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakes/memory_console.h"
#include "patch/exit_status.h"
#include "patch/target.h"
#include "support/console_session.h"
#include "support/scratch_dir.h"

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

namespace {

struct WayOut {
  const char* name;
  const char* argument;  // nullptr: none
  std::function<void(fakes::MemoryConsole&)> prepare;
  int status;
};

// The program on a console found in the modes cmd gives it, with the modes
// it asked for and set shown on standard error as it exits.
void RunAndShowTheModes(const WayOut& way) {
  testing_support::ScratchDir scratch;
  fakes::MemoryConsole console{20, 5, 0x07};
  testing_support::ConsoleSession session{console, false};
  console.FindModes(0x1f7, 0x3);
  way.prepare(console);
  console.WhenExiting([&console] {
    std::fprintf(stderr, "modes:");
    for (const auto& step : console.ModeLog()) std::fprintf(stderr, " %s;", step.c_str());
    std::fflush(stderr);
  });
  char name[] = "korvfix";
  std::string argument = way.argument != nullptr ? way.argument : "";
  char* argv[] = {name, way.argument != nullptr ? argument.data() : nullptr, nullptr};
  patch::RunProgram(way.argument != nullptr ? 2 : 1, argv);
}

// Whichever way the program ends, the console is left in the modes it was
// found in: each handle's read before it is set to 0, and put back as it is
// closed. Left at 0, cmd shows its own line ends as boxes and writes over
// its rows.
TEST(ProgramDeathTest, EveryWayOutPutsTheConsoleModesBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto aKey = [](fakes::MemoryConsole& c) { c.QueueKey(0x0D, 0x0D); };
  const WayOut ways[] = {
      {"a patch run's end after the key", nullptr, aKey, patch::ExitNoBackup},
      {"a restore's end after the key", "--restore", aKey, patch::ExitNothingToRestore},
      {"a break in the key wait", nullptr,
       [](fakes::MemoryConsole& c) {
         c.WhenInputIsRead([&c] { c.CtrlHandlers().back()(CTRL_BREAK_EVENT); });
       },
       patch::ExitNoBackup},
      {"an unhandled exception", nullptr,
       [](fakes::MemoryConsole& c) {
         testing_support::WriteBytes(patch::TargetFileName, "a target");
         c.WhenACopyIsMade([] { throw std::runtime_error("planted"); });
       },
       patch::ExitInternalError},
  };
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.name);
    EXPECT_EXIT(RunAndShowTheModes(way), testing::ExitedWithCode(way.status),
                "^modes: get in; set in 0x0; get out; set out 0x0; set in 0x1f7; set out 0x3;$");
  }
}

// Memory refused as the console starts: the run ends with the program's
// report and status, the target untouched.
void RunWithTheConsolesStartUpRefusedMemory() {
  testing_support::ScratchDir scratch;
  testing_support::WriteBytes(patch::TargetFileName, "a target");
  fakes::MemoryConsole console{20, 5, 0x07};
  testing_support::ConsoleSession session{console, false};
  console.WhenAConsoleIsOpened([] { throw std::bad_alloc(); });
  console.WhenExiting([&console] {
    std::fprintf(stderr, "%s;%s;", console.StdErrText().c_str(),
                 testing_support::ReadBytes(patch::TargetFileName).c_str());
    std::fflush(stderr);
  });
  char name[] = "korvfix";
  char* argv[] = {name, nullptr};
  patch::RunProgram(1, argv);
}

TEST(ProgramDeathTest, MemoryRefusedInTheConsolesStartUpEndsTheRunWithTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithTheConsolesStartUpRefusedMemory(),
              testing::ExitedWithCode(patch::ExitInternalError),
              "^Exception std::exception in module korvfix: std::bad_alloc\\.\n;a target;$");
}

// Without the break handler a break would end the run as the system ends
// it, files half made: the run ends before it begins, and says why.
TEST(ProgramTest, ABreakHandlerTheSystemRefusesEndsTheRunBeforeItBegins) {
  testing_support::ScratchDir scratch;
  testing_support::WriteBytes(patch::TargetFileName, "a target");
  fakes::MemoryConsole console{20, 5, 0x07};
  testing_support::ConsoleSession session{console, false};
  console.FailEvery(fakes::MemoryConsole::Call::SetConsoleCtrlHandler);
  char name[] = "korvfix";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(patch::RunProgram(1, argv), patch::ExitInternalError);
  EXPECT_EQ(console.StdErrText(),
            "korvfix: the system refused what a run needs to end in order on Ctrl+C or a "
            "closed window; nothing was done\n");
  EXPECT_EQ(console.CallLog(), std::vector<std::string>{"SetConsoleCtrlHandler"});
  EXPECT_EQ(testing_support::ReadBytes(patch::TargetFileName), "a target");
}

// A full disk or a closed standard output: the run says so where it can,
// in one line on standard error, with the status of an internal error.
TEST(ProgramTest, AHelpOrVersionThatCannotBeWrittenSaysSoOnStandardError) {
  const std::pair<const char*, const char*> asked[] = {
      {"--help", "korvfix: the usage text could not be written to standard output\n"},
      {"--version", "korvfix: the version could not be written to standard output\n"}};
  for (const auto& [argument, said] : asked) {
    SCOPED_TRACE(argument);
    fakes::MemoryConsole console{20, 5, 0x07};
    testing_support::ConsoleSession session{console, false};
    console.FailEvery(fakes::MemoryConsole::Call::WriteStandardOutput, ERROR_DISK_FULL);
    char name[] = "korvfix";
    std::string copy = argument;
    char* argv[] = {name, copy.data(), nullptr};
    EXPECT_EQ(patch::RunProgram(2, argv), patch::ExitInternalError);
    EXPECT_EQ(console.StdErrText(), said);
    EXPECT_EQ(console.StdOutText(), "");
  }
}

TEST(ProgramTest, HelpAndVersionLeaveTheConsoleAlone) {
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    fakes::MemoryConsole console{20, 5, 0x07};
    testing_support::ConsoleSession session{console, false};
    char name[] = "korvfix";
    std::string asked = argument;
    char* argv[] = {name, asked.data(), nullptr};
    EXPECT_EQ(patch::RunProgram(2, argv), 0);
    EXPECT_EQ(console.ModeLog(), std::vector<std::string>{});
    EXPECT_EQ(console.OpenConsoleHandles(), 0);
  }
}

}  // namespace
