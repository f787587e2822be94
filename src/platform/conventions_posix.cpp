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

bool LooksLikeASwitch(std::string_view argument) {
  return argument.starts_with('-');
}

std::string_view UsageSwitches() {
  return "--help | --version | --restore";
}

std::string_view SwitchLines() {
  return "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "  --restore  put korvane.exe.old back as korvane.exe, in one step that replaces\n"
         "             the patched file, and wait for a key\n"
         "Any other argument that starts with - is refused (status 12); any other\n"
         "argument is ignored.\n";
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
