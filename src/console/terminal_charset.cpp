#include "console/terminal_charset.h"

#include "console/cp437.h"

namespace console {
namespace {

TerminalCharset WithStandIns() {
  TerminalCharset charset;
  for (unsigned byte = 0; byte < 256; ++byte) {
    charset.glyphs[byte] = std::string(1, Cp437StandIn(static_cast<unsigned char>(byte)));
  }
  charset.inputCp437.fill('?');
  return charset;
}

// A byte a terminal would act on rather than show: C0 and C1 controls and DEL.
bool IsControl(unsigned char byte) {
  return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
}

}  // namespace

const TerminalCharset& Utf8Charset() {
  // The table is built on the first call only, so the returned reference stays valid for every
  // later caller.
  static const TerminalCharset charset = [] {
    TerminalCharset utf8 = WithStandIns();
    for (unsigned byte = 0; byte < 256; ++byte) {
      utf8.glyphs[byte] = std::string(Cp437Glyph(static_cast<unsigned char>(byte)));
    }
    return utf8;
  }();
  return charset;
}

TerminalCharset AsciiCharset() {
  return WithStandIns();
}

TerminalCharset SingleByteCharset(
    const std::function<std::optional<std::string>(std::string_view utf8)>& toTerminal,
    const std::function<std::optional<std::string>(unsigned char byte)>& fromTerminal) {
  TerminalCharset charset = WithStandIns();
  // The glyphs the set has, where each is one byte the terminal shows.
  for (unsigned byte = 0x01; byte < 256; ++byte) {
    if (byte >= 0x20 && byte < 0x7F) continue;
    const auto shown = toTerminal(Cp437Glyph(static_cast<unsigned char>(byte)));
    if (shown && shown->size() == 1 && !IsControl(static_cast<unsigned char>((*shown)[0]))) {
      charset.glyphs[byte] = *shown;
    }
  }
  charset.utf8Input = false;
  for (unsigned byte = 0x80; byte < 256; ++byte) {
    const auto character = fromTerminal(static_cast<unsigned char>(byte));
    if (!character) continue;
    // A byte with no character keeps '?', and so does one whose character code page 437 lacks.
    charset.inputCp437[byte - 0x80] = Cp437Byte(*character).value_or('?');
  }
  return charset;
}

}  // namespace console
