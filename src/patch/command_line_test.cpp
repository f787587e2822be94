/*
 * Checks how the command line is sorted into requests, what RefusedIn names and how Refusal shows
 * it, and the help and version texts. The table of arguments gives the expected request for Linux
 * and for Windows, and OnWindows chooses between them when the test runs. The help text is also
 * checked for line width and for one entry per exit status.
 */
#include "patch/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "patch/exit_status.h"
#include "patch/version.h"
#include "platform/conventions.h"

namespace {

using patch::Request;

// Takes the vector by value, so the program name is put in front of a copy; RequestIn skips
// argv[0] the way it does for real arguments.
Request For(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "korvfix");
  return patch::RequestIn(static_cast<int>(arguments.size()), arguments.data());
}

// The platform is told apart by whether "/?" is among the help switches, so the expectations
// follow whatever platform::HelpSwitches gives.
bool OnWindows() {
  const auto switches = platform::HelpSwitches();
  return std::find(switches.begin(), switches.end(), "/?") != switches.end();
}

// One command line and what it must give on each platform.
struct Arguments {
  std::vector<const char*> arguments;
  Request onLinux;
  Request onWindows;
};

// Each spelling of each switch, the mistyped ones, paths and several at
// once: a mistyped --restore must never patch, and a path is never refused.
TEST(CommandLineTest, SwitchesAreAnsweredMistypedOnesRefusedAndPathsIgnored) {
  // Paths show the split: "/x" and "/home/player/korvane.exe" are Run on Linux, where a slash
  // starts a path, but are refused on Windows. "/", "//server/games" and "C:\\Games\\korvane.exe"
  // are Run on both.
  const Arguments cases[] = {
      {{}, Request::Run, Request::Run},
      {{"--help"}, Request::Help, Request::Help},
      {{"--version"}, Request::Version, Request::Version},
      {{"--restore"}, Request::Restore, Request::Restore},
      {{"/?"}, Request::Refused, Request::Help},
      {{"/h"}, Request::Refused, Request::Help},
      {{"-?"}, Request::Refused, Request::Help},
      {{"/help"}, Request::Refused, Request::Help},
      {{"/HELP"}, Request::Refused, Request::Help},
      {{"--HELP"}, Request::Refused, Request::Help},
      {{"--Version"}, Request::Refused, Request::Version},
      {{"/restore"}, Request::Refused, Request::Restore},
      {{"/RESTORE"}, Request::Refused, Request::Restore},
      {{"--RESTORE"}, Request::Refused, Request::Restore},
      {{"-restore"}, Request::Refused, Request::Refused},
      {{"--res"}, Request::Refused, Request::Refused},
      {{"--restore=yes"}, Request::Refused, Request::Refused},
      {{"-h"}, Request::Refused, Request::Refused},
      {{"-"}, Request::Refused, Request::Refused},
      {{"/x"}, Request::Run, Request::Refused},
      {{"restore"}, Request::Run, Request::Run},
      {{"C:\\Games\\korvane.exe"}, Request::Run, Request::Run},
      {{"/home/player/korvane.exe"}, Request::Run, Request::Refused},
      {{"//server/games"}, Request::Run, Request::Run},
      {{"/"}, Request::Run, Request::Run},
      {{"dropped.exe", "--restore", "--help"}, Request::Restore, Request::Restore},
      {{"dropped.exe", "--version", "--help"}, Request::Version, Request::Version},
      {{"--restore", "--bogus"}, Request::Refused, Request::Refused},
      {{"--help", "-x"}, Request::Refused, Request::Refused},
      // A "--" a word processor or a web page turned into a dash, in UTF-8.
      {{"\xE2\x80\x94restore"}, Request::Refused, Request::Refused},              // em dash
      {{"\xE2\x80\x93restore"}, Request::Refused, Request::Refused},              // en dash
      {{"\xE2\x88\x92\xE2\x88\x92restore"}, Request::Refused, Request::Refused},  // minus signs
      {{"\xE2\x80\x90-restore"}, Request::Refused, Request::Refused},  // a hyphen, then -
      {{"\xE2\x80\x94help"}, Request::Refused, Request::Refused},
      {{"\xE2\x80\x93version"}, Request::Refused, Request::Refused},
      {{"dropped.exe", "\xE2\x80\x94restore"}, Request::Refused, Request::Refused},
      // Windows players' other marks before a switch; a path that starts
      // with \ is still a path.
      {{"\\restore"}, Request::Run, Request::Refused},
      {{"//restore"}, Request::Run, Request::Refused},
      {{"\\RESTORE"}, Request::Run, Request::Refused},
      {{"\\?"}, Request::Run, Request::Refused},
      {{"\\games\\korvane.exe"}, Request::Run, Request::Run},
      {{"\\\\server\\games"}, Request::Run, Request::Run},
      {{"\xC3\xA9t\xC3\xA9.exe"}, Request::Run, Request::Run},
  };
  // The arguments are joined into one line so that a failure names the command line that gave it.
  for (const Arguments& c : cases) {
    std::string shown;
    for (const char* argument : c.arguments) {
      shown += ' ';
      shown += argument;
    }
    EXPECT_EQ(For(c.arguments), OnWindows() ? c.onWindows : c.onLinux) << "korvfix" << shown;
  }
}

TEST(CommandLineTest, TheRefusalNamesTheFirstArgumentRefusedAsItMayBeShown) {
  // "dropped.exe" is Run and is skipped. The argument with the escape sequence is the first one
  // refused, so "--bogus" after it is never named.
  const char* arguments[] = {"korvfix", "dropped.exe", "--re\x1b[2Jstore", "--bogus"};
  EXPECT_EQ(patch::RefusedIn(4, arguments), "--re\x1b[2Jstore");
  // The ESC byte comes out as the four characters \x1B, so the refusal line cannot clear or move
  // the screen.
  EXPECT_EQ(patch::Refusal(patch::RefusedIn(4, arguments)),
            "korvfix: --re\\x1B[2Jstore is no switch of korvfix; nothing was done (see "
            "korvfix --help)\n");
  // A valid switch alone is no refusal, so the view is empty.
  const char* none[] = {"korvfix", "--restore"};
  EXPECT_EQ(patch::RefusedIn(2, none), "");
}

TEST(CommandLineTest, AnswersAreWholeLines) {
  EXPECT_EQ(patch::Answer(Request::Version), "korvfix " + std::string(patch::Version) + "\n");
  const std::string help = patch::Answer(Request::Help);
  // rfind from position 0 can only match at the start, so a result of 0 means the help begins with
  // the usage line.
  EXPECT_EQ(help.rfind("Usage: korvfix [" + std::string(platform::UsageSwitches()) + "]\n", 0), 0u);
  EXPECT_EQ(help.back(), '\n');
  EXPECT_EQ(patch::Answer(Request::Run), "");
  // The restore's text goes to the console, not to standard output, so Answer gives it nothing.
  EXPECT_EQ(patch::Answer(Request::Restore), "") << "the restore speaks on the console";
}

// An 80-column console wraps a line of 80 characters' last one onto a row of
// its own.
TEST(CommandLineTest, EveryLineOfTheHelpFitsAnEightyColumnConsole) {
  // getline drops each '\n', so line.size() is the visible width, which must stay at 79 or under.
  std::istringstream help(patch::Answer(Request::Help));
  for (std::string line; std::getline(help, line);) {
    EXPECT_LE(line.size(), 79u) << line;
  }
}

TEST(CommandLineTest, TheHelpSaysWhatEveryStatusMeans) {
  const std::string help = patch::Answer(Request::Help);
  // Builds the entry as the help lays it out: status 0 gives "\n   0  " and status 12 gives "\n
  // 12  ".
  for (const int status : patch::ExitStatuses) {
    const std::string number = std::to_string(status);
    std::string entry = "\n";
    entry.append(4 - number.size(), ' ');
    entry += number;
    entry += "  ";
    EXPECT_NE(help.find(entry), std::string::npos) << "status " << status;
  }
}

}  // namespace
