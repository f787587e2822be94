#include "fakes/terminal_bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace fakes {
namespace {

// ESC [ digits and semicolons, then m (colours), K (a row blanked) or C
// (columns on): nothing that moves the cursor to a place by number, and
// nothing that asks the terminal a question.
std::size_t SequenceLength(std::string_view bytes, std::size_t at) {
  if (at + 1 >= bytes.size() || bytes[at + 1] != '[') return 0;
  for (std::size_t i = at + 2; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if ((c >= '0' && c <= '9') || c == ';') continue;
    return c == 'm' || c == 'K' || c == 'C' ? i + 1 - at : 0;
  }
  return 0;
}

// A whole UTF-8 character that is not a control; 0 otherwise.
std::size_t PrintableUtf8Length(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || at + length > bytes.size()) return 0;
  std::uint32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  return point >= 0x80 && point <= 0x9F ? 0 : length;
}

// The code point of one whole UTF-8 character, if `text` is one.
std::optional<std::uint32_t> CodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return text.size() == 1 ? std::optional<std::uint32_t>(lead) : std::nullopt;
  const std::size_t length = PrintableUtf8Length(text, 0);
  if (length == 0 || length != text.size()) return std::nullopt;
  std::uint32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (text[i] & 0x3F);
  return point;
}

}  // namespace

bool OnlyRendererSequences(std::string_view bytes, bool utf8) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    if (c == 0x1B) {
      length = SequenceLength(bytes, i);
    } else if (c >= 0x80) {
      length = utf8 ? PrintableUtf8Length(bytes, i) : c >= 0xA0 ? 1 : 0;
    } else if ((c < 0x20 && c != '\r' && c != '\n' && c != '\a' && c != '\b') || c == 0x7F) {
      length = 0;
    }
    if (length == 0) return false;
    i += length;
  }
  return true;
}

console::TerminalCharset Latin1Charset() {
  return console::SingleByteCharset(
      [](std::string_view utf8) -> std::optional<std::string> {
        const auto point = CodePoint(utf8);
        if (!point || *point > 0xFF) return std::nullopt;
        return std::string(1, static_cast<char>(*point));
      },
      [](unsigned char byte) -> std::optional<std::string> {
        if (byte < 0xC0) return std::string{static_cast<char>(0xC2), static_cast<char>(byte)};
        return std::string{static_cast<char>(0xC3), static_cast<char>(byte - 0x40)};
      });
}

}  // namespace fakes
