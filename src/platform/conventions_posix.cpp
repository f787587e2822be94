#include <algorithm>
#include <array>

#include "platform/conventions.h"
#include "rtl/dashes.h"
#include "terminal/locale_charset_posix.h"

namespace platform {

std::vector<std::string> ArgumentsAsTyped(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::span<const std::string_view> HelpSwitches() {
  static constexpr std::array<std::string_view, 1> Switches = {"--help"};
  return Switches;
}

std::span<const std::string_view> RestoreSwitches() {
  static constexpr std::array<std::string_view, 1> Switches = {"--restore"};
  return Switches;
}

bool SwitchesIgnoreCase() {
  return false;
}

// The Windows spellings too: typed here they are a player's habit, not a
// path, and a /restore taken for one would patch.
bool LooksLikeASwitch(std::string_view argument) {
  static constexpr std::array<std::string_view, 4> WindowsSpellings = {"/?", "/h", "/help",
                                                                       "/restore"};
  const auto isWindowsSpelling = [argument](std::string_view spelling) {
    return std::equal(
        argument.begin(), argument.end(), spelling.begin(), spelling.end(),
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
  };
  return argument.starts_with('-') || rtl::StartsWithUtf8DashLookalike(argument) ||
         std::any_of(WindowsSpellings.begin(), WindowsSpellings.end(), isWindowsSpelling);
}

std::string_view UsageSwitches() {
  return "--help | --version | --restore";
}

std::string_view SwitchLines() {
  return "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "  --restore  put korvane.exe.old back as korvane.exe, in one step that replaces\n"
         "             the patched file, and wait for a key\n"
         "Any other argument that starts with - (or a dash that stands for one), and\n"
         "the Windows spellings /?, /h, /help and /restore, are refused (status 12);\n"
         "any other argument is ignored.\n";
}

// Without the permission to write, which the restore's move does not need:
// the file it puts back is this user's own, which they may make writable.
std::string_view ReadOnlyWayOut() {
  return "|08(|11korvane.exe |03is read-only|08: |03run |11korvfix --restore|08, |03then "
         "|11chmod u+w korvane.exe|08,\r\n|03then run |11korvfix |03again|08. |11korvane.exe.old "
         "|03is a copy of the untouched file|08.)";
}

std::string_view WriteDeniedWayOut() {
  return ReadOnlyWayOut();
}

std::string_view FolderDeniedWayOut() {
  return "|08(|03You may not write in this folder|08: |03run |11korvfix |03as a user who may|08, "
         "|03such as\r\nroot with |11sudo korvfix|08.)";
}

std::string_view UnreadableWayOut() {
  return "|08(|03You may not read |11korvane.exe|08: |03run |11korvfix |03as a user who may|08, "
         "|03such as root\r\nwith |11sudo korvfix|08.)";
}

std::string_view RenameCommand() {
  return "mv";
}

std::string_view PlainLineEnd() {
  return "\n";
}

// In the locale's character set, or a stand-in where it has no such glyph.
std::string_view PlainGlyph(unsigned char byte) {
  static const console::TerminalCharset charset = terminal::LocaleCharset();
  return charset.glyphs[byte];
}

}  // namespace platform
