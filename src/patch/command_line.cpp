#include "patch/command_line.h"

#include <algorithm>
#include <span>

#include "patch/version.h"
#include "platform/conventions.h"

namespace patch {

Request RequestIn(int argc, const char* const* argv) {
  const auto isIn = [](std::span<const std::string_view> switches, std::string_view argument) {
    return std::find(switches.begin(), switches.end(), argument) != switches.end();
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (isIn(platform::HelpSwitches(), argument)) return Request::Help;
    if (argument == "--version") return Request::Version;
    if (isIn(platform::RestoreSwitches(), argument)) return Request::Restore;
  }
  return Request::Run;
}

std::string Answer(Request request) {
  if (request == Request::Version) return "korvfix " + std::string(Version) + "\n";
  if (request != Request::Help) return "";
  return "Usage: korvfix [--help | --version | --restore]\n"
         "\n"
         "Run korvfix in the folder that holds korvane.exe. It copies korvane.exe to\n"
         "korvane.exe.old, checks that korvane.exe is 831488 bytes long, patches it in\n"
         "place, says how that went and waits for a key. It never replaces an existing\n"
         "korvane.exe.old: restore it, or rename, move or delete it, to run korvfix again.\n"
         "\n"
         "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "  --restore  put korvane.exe.old back as korvane.exe, in one step that replaces\n"
         "             the patched file, and wait for a key\n"
         "\n"
         "Exit status: 0 patched (with --restore: restored); 1 internal error; 2 no backup\n"
         "made, nothing changed; 3 korvane.exe could not be opened for writing, a running\n"
         "program may hold it; 4 korvane.exe is not 831488 bytes long; 5 a write failed;\n"
         "6 interrupted before the outcome was known; with --restore: 7 no korvane.exe.old\n"
         "to restore; 8 korvane.exe.old is empty, not a file, or korvane.exe itself; 9 it\n"
         "could not be put back; 10 the backup already holds the patch; 11 korvane.exe is\n"
         "a link. With --restore, 3, 7, 8, 10 and 11 changed nothing; with 9 the files\n"
         "are as they were, or the original is back but the disk did not confirm it.\n";
}

}  // namespace patch
