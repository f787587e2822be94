#include "rtl/printable.h"

#include <cstdio>

namespace rtl {

std::string Printable(std::string_view text) {
  std::string result;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      result += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      result += escaped;
    }
  }
  return result;
}

}  // namespace rtl
