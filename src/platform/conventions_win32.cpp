#include <array>
#include <string>

#include "console/cp437.h"
#include "platform/conventions.h"

namespace platform {

std::span<const std::string_view> HelpSwitches() {
  // A Windows user asks with /? and its kin as well.
  static constexpr std::array<std::string_view, 5> Switches = {"--help", "/?", "/h", "-?", "/help"};
  return Switches;
}

std::span<const std::string_view> RestoreSwitches() {
  static constexpr std::array<std::string_view, 2> Switches = {"--restore", "/restore"};
  return Switches;
}

bool SwitchesIgnoreCase() {
  return true;
}

bool LooksLikeASwitch(std::string_view argument) {
  if (argument.starts_with('-')) return true;
  if (argument.size() < 2 || argument[0] != '/') return false;
  const char next = argument[1];
  return next == '?' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
}

std::string_view UsageSwitches() {
  return "/? | --help | --version | /restore | --restore";
}

std::string_view SwitchLines() {
  return "  /?, --help           show this text and exit (/h, /help and -? too)\n"
         "  --version            show the version and exit\n"
         "  /restore, --restore  put korvane.exe.old back as korvane.exe, in one step\n"
         "                       that replaces the patched file, and wait for a key\n"
         "Switches may be written in any case. Any other argument that starts with -,\n"
         "or with / and a letter, is refused (status 12); any other is ignored, such\n"
         "as a file dropped onto korvfix.exe.\n";
}

std::string_view PlainLineEnd() {
  return "\r\n";
}

// The byte itself, in the console's own code page, but for the controls,
// which become their stand-ins.
std::string_view PlainGlyph(unsigned char byte) {
  static const std::array<std::string, 256> glyphs = [] {
    std::array<std::string, 256> all;
    for (unsigned b = 0; b < 256; ++b) {
      const auto c = static_cast<unsigned char>(b);
      all[b] =
          std::string(1, c < 0x20 || c == 0x7F ? console::Cp437StandIn(c) : static_cast<char>(c));
    }
    return all;
  }();
  return glyphs[byte];
}

}  // namespace platform
