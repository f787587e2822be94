#include "patch/command_line.h"

#include <algorithm>

#include "patch/version.h"
#include "platform/conventions.h"

namespace patch {

Request RequestIn(int argc, const char* const* argv) {
  const auto switches = platform::HelpSwitches();
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (std::find(switches.begin(), switches.end(), argument) != switches.end()) {
      return Request::Help;
    }
    if (argument == "--version") return Request::Version;
  }
  return Request::Run;
}

std::string Answer(Request request) {
  if (request == Request::Version) return "korvfix " + std::string(Version) + "\n";
  if (request == Request::Run) return "";
  return "Usage: korvfix [--help | --version]\n"
         "\n"
         "Run korvfix in the folder that holds korvane.exe. It copies korvane.exe to\n"
         "korvane.exe.old, checks that korvane.exe is 831488 bytes long, patches it in\n"
         "place, says how that went and waits for a key. It never replaces an existing\n"
         "korvane.exe.old: rename, move or delete it to run korvfix again.\n"
         "\n"
         "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "Exit status: 0 patched; 1 internal error; 2 no backup made, nothing changed;\n"
         "3 korvane.exe could not be opened for writing; 4 korvane.exe is not 831488 bytes\n"
         "long; 5 a write failed; 6 interrupted before the outcome was known.\n";
}

}  // namespace patch
