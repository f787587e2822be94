#include <array>
#include <string>

#include "console/cp437.h"
#include "platform/conventions.h"

namespace platform {

std::span<const std::string_view> HelpSwitches() {
  // A Windows user asks with /? as well.
  static constexpr std::array<std::string_view, 2> Switches = {"--help", "/?"};
  return Switches;
}

std::span<const std::string_view> RestoreSwitches() {
  static constexpr std::array<std::string_view, 2> Switches = {"--restore", "/restore"};
  return Switches;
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
