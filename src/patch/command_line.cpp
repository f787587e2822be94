/*
 * Sorts each argument into a request and builds the texts the program prints for it. An argument
 * in the help, version or restore list asks for that request; letter case is folded only where the
 * platform says switches ignore it. Any other argument the platform reads as a switch is refused,
 * and the rest are ignored as Run. RequestIn looks for a refusal across all arguments before it
 * takes the first request, so a refused argument anywhere wins. Refusal escapes the argument it
 * names through rtl::Printable.
 */
#include "patch/command_line.h"

#include <algorithm>
#include <array>
#include <span>

#include "patch/version.h"
#include "platform/conventions.h"
#include "rtl/printable.h"

namespace patch {
namespace {

// Only the long spelling, on every platform; an array so that it goes through IsIn like the
// platform's own lists.
constexpr std::array<std::string_view, 1> VersionSwitches = {"--version"};

// Folds only the ASCII letters A to Z, so a UTF-8 dash's bytes are never folded and
// "\xE2\x80\x94restore" never matches "--restore".
char Folded(char c) {
  return platform::SwitchesIgnoreCase() && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                                                : c;
}

// The four-iterator std::equal also compares lengths, so neither "--res" nor "--restore=yes"
// matches "--restore".
bool Matches(std::string_view argument, std::string_view name) {
  return std::equal(argument.begin(), argument.end(), name.begin(), name.end(),
                    [](char a, char b) { return Folded(a) == Folded(b); });
}

bool IsIn(std::span<const std::string_view> switches, std::string_view argument) {
  return std::any_of(switches.begin(), switches.end(),
                     [argument](std::string_view name) { return Matches(argument, name); });
}

// The first list that holds the argument decides, help before version before restore. An argument
// in none is refused only if it reads as a switch; otherwise it is Run, which is how a dropped
// path is ignored.
Request Asked(std::string_view argument) {
  if (IsIn(platform::HelpSwitches(), argument)) return Request::Help;
  if (IsIn(VersionSwitches, argument)) return Request::Version;
  if (IsIn(platform::RestoreSwitches(), argument)) return Request::Restore;
  return platform::LooksLikeASwitch(argument) ? Request::Refused : Request::Run;
}

}  // namespace

// Starts at 1 to skip the program's name. The view is into argv[i] itself, so it lives as long as
// argv does.
std::string_view RefusedIn(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (Asked(argv[i]) == Request::Refused) return argv[i];
  }
  return {};
}

// Two passes: "--restore --bogus" is Refused, not Restore, because the refusal scan covers every
// argument first. Without refusals, "dropped.exe --version --help" gives Version, the first
// argument that is not Run.
Request RequestIn(int argc, const char* const* argv) {
  if (!RefusedIn(argc, argv).empty()) return Request::Refused;
  for (int i = 1; i < argc; ++i) {
    if (const Request request = Asked(argv[i]); request != Request::Run) return request;
  }
  return Request::Run;
}

// rtl::Printable escapes what the console could act on; the tests expect an ESC byte to come out
// as \x1B.
std::string Refusal(std::string_view argument) {
  return "korvfix: " + rtl::Printable(argument) +
         " is no switch of korvfix; nothing was done (see korvfix --help)\n";
}

// Only Version and Help have text; Run, Restore and Refused give "". Each help line stays within
// 79 columns, and each status is listed as "\n", the number right-aligned in four columns, then
// two spaces, as the tests require.
std::string Answer(Request request) {
  if (request == Request::Version) return "korvfix " + std::string(Version) + "\n";
  if (request != Request::Help) return "";
  return "Usage: korvfix [" + std::string(platform::UsageSwitches()) +
         "]\n"
         "\n"
         "Run korvfix in the folder that holds korvane.exe. It copies korvane.exe to\n"
         "korvane.exe.old, checks that korvane.exe is 831488 bytes long, patches it in\n"
         "place, says how that went and waits for a key. It never replaces an existing\n"
         "korvane.exe.old, and backs up no korvane.exe that already holds the patch.\n"
         "After a failure, the last line on the screen says why and what to do next.\n"
         "\n" +
         std::string(platform::SwitchLines()) +
         "\n"
         "Exit status:\n"
         "   0  patched (with --restore: restored)\n"
         "   1  an internal error, reported on standard error\n"
         "   2  no backup was made; nothing was changed\n"
         "   3  korvane.exe could not be opened for writing (a running program may\n"
         "      hold it, or it is read-only); the new korvane.exe.old, a copy of the\n"
         "      untouched file, stays: korvfix --restore takes it back\n"
         "   4  korvane.exe is not 831488 bytes long; it is unchanged, and the new\n"
         "      korvane.exe.old, a copy of this wrong file, stays: korvfix --restore\n"
         "      takes it back\n"
         "   5  a write failed; korvane.exe.old stays, the first entry may be written\n"
         "   6  interrupted before the outcome was known\n"
         "  12  an argument that reads as a switch is none; nothing was read or written\n"
         "  13  korvane.exe already holds the patch; nothing was done\n"
         "With --restore:\n"
         "   3  a running program holds korvane.exe; nothing was changed\n"
         "   7  there is no korvane.exe.old to restore; nothing was changed\n"
         "   8  korvane.exe.old is empty, not a file, or korvane.exe under a second\n"
         "      name; nothing was changed\n"
         "   9  it could not be put back: the files are as they were, or the original\n"
         "      is back but the disk did not confirm it\n"
         "  10  korvane.exe.old already holds the patch; nothing was changed\n"
         "  11  korvane.exe is a link; nothing was changed\n"
         "  14  korvane.exe holds the patch and korvane.exe.old has not the size of its\n"
         "      original; nothing was changed\n";
}

}  // namespace patch
