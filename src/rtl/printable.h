// Text from outside (an exception's message, an argument the user typed) as
// it may be shown on a terminal: every byte a terminal could act on, and the
// backslash that introduces the others, shown as \xNN.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// Hands `put` the shown text piece by piece, allocating nothing: the
// report of a refused allocation is made with it.
template <typename Put>
void PutPrintable(std::string_view text, Put&& put) {
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      const char plain = static_cast<char>(c);
      put(std::string_view(&plain, 1));
    } else {
      const char escaped[] = {'\\', 'x', HexDigits[c >> 4], HexDigits[c & 0xF]};
      put(std::string_view(escaped, sizeof escaped));
    }
  }
}

std::string Printable(std::string_view text);

}  // namespace rtl
