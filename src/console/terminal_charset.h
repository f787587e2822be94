// How a terminal's character set meets code page 437: the bytes that show
// each code-page byte there, and what a byte beyond ASCII that the terminal
// sends stands for.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace console {

struct TerminalCharset {
  // What to send for each code-page byte: its glyph in the terminal's set,
  // or a stand-in; one character cell each, never a control.
  std::array<std::string, 256> glyphs;
  // Input beyond ASCII is UTF-8; else each byte is one character, and
  // `inputCp437[byte - 0x80]` is its code-page byte ('?' where it has none).
  bool utf8Input = true;
  std::array<unsigned char, 128> inputCp437{};
};

// A UTF-8 terminal: every glyph as it is.
const TerminalCharset& Utf8Charset();

// A terminal with the stand-ins for everything beyond ASCII; what it sends
// beyond ASCII is taken as UTF-8, the likeliest.
TerminalCharset AsciiCharset();

// A terminal with a single-byte set. `toTerminal` turns one UTF-8 character
// into the set's bytes (nothing where the set lacks it); `fromTerminal`
// turns one byte of the set into UTF-8.
TerminalCharset SingleByteCharset(
    const std::function<std::optional<std::string>(std::string_view utf8)>& toTerminal,
    const std::function<std::optional<std::string>(unsigned char byte)>& fromTerminal);

}  // namespace console
