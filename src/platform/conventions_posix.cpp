#include <algorithm>
#include <array>

#include "platform/conventions.h"
#include "terminal/locale_charset_posix.h"

namespace platform {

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
  return argument.starts_with('-') ||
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
         "Any other argument that starts with -, and the Windows spellings /?, /h,\n"
         "/help and /restore, are refused (status 12); any other argument is ignored.\n";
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
