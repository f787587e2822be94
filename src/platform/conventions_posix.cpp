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

std::string_view PlainLineEnd() {
  return "\n";
}

// In the locale's character set, or a stand-in where it has no such glyph.
std::string_view PlainGlyph(unsigned char byte) {
  static const console::TerminalCharset charset = terminal::LocaleCharset();
  return charset.glyphs[byte];
}

}  // namespace platform
