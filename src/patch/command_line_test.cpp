#include "patch/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "patch/version.h"
#include "platform/conventions.h"

namespace {

using patch::Request;

Request For(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "korvfix");
  return patch::RequestIn(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLineTest, OnlyHelpVersionAndRestoreAreAnsweredAndEverythingElseIgnored) {
  EXPECT_EQ(For({}), Request::Run);
  EXPECT_EQ(For({"--help"}), Request::Help);
  EXPECT_EQ(For({"--version"}), Request::Version);
  EXPECT_EQ(For({"--restore"}), Request::Restore);
  EXPECT_EQ(For({"dropped.exe", "--restore", "--help"}), Request::Restore) << "the first asks";
  EXPECT_EQ(For({"-r", "--RESTORE", "restore", "--restore=1"}), Request::Run);
  EXPECT_EQ(For({"C:\\Games\\korvane.exe"}), Request::Run) << "a file dropped onto the program";
  EXPECT_EQ(For({"-h", "-v", "--HELP", "help", "--version=2"}), Request::Run);
  EXPECT_EQ(For({"dropped.exe", "--version", "--help"}), Request::Version) << "the first asks";
  const auto switches = platform::HelpSwitches();
  const bool windows = std::find(switches.begin(), switches.end(), "/?") != switches.end();
  EXPECT_EQ(For({"/?"}), windows ? Request::Help : Request::Run);
  EXPECT_EQ(For({"/restore"}), windows ? Request::Restore : Request::Run);
}

TEST(CommandLineTest, AnswersAreWholeLines) {
  EXPECT_EQ(patch::Answer(Request::Version), "korvfix " + std::string(patch::Version) + "\n");
  const std::string help = patch::Answer(Request::Help);
  EXPECT_EQ(help.rfind("Usage: korvfix [--help | --version | --restore]\n", 0), 0u);
  EXPECT_EQ(help.back(), '\n');
  EXPECT_EQ(patch::Answer(Request::Run), "");
  EXPECT_EQ(patch::Answer(Request::Restore), "") << "the restore speaks on the console";
}

}  // namespace
