#include "rtl/dashes.h"

#include <algorithm>
#include <array>

namespace rtl {

bool IsDashLookalike(char32_t c) {
  static constexpr std::array<char32_t, 13> Lookalikes = {
      0x2010,  // hyphen
      0x2011,  // non-breaking hyphen
      0x2012,  // figure dash
      0x2013,  // en dash
      0x2014,  // em dash
      0x2015,  // horizontal bar
      0x2212,  // minus sign
      0x2E3A,  // two-em dash
      0x2E3B,  // three-em dash
      0xFE58,  // small em dash
      0xFE63,  // small hyphen-minus
      0xFF0D,  // fullwidth hyphen-minus
      0x00AD,  // soft hyphen, which some editors leave in a copied word
  };
  return std::find(Lookalikes.begin(), Lookalikes.end(), c) != Lookalikes.end();
}

// Every lookalike is two or three bytes long in UTF-8.
bool StartsWithUtf8DashLookalike(std::string_view text) {
  const auto byte = [text](std::size_t i) { return static_cast<char32_t>(text[i]) & 0xFF; };
  const auto continues = [&byte](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (text.size() >= 2 && (byte(0) & 0xE0) == 0xC0 && continues(1)) {
    return IsDashLookalike(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F));
  }
  if (text.size() >= 3 && (byte(0) & 0xF0) == 0xE0 && continues(1) && continues(2)) {
    return IsDashLookalike(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F));
  }
  return false;
}

}  // namespace rtl
