// The numbers of a key's control sequence, CSI 1 ; 5 A or SS3 1 ; 2 P, as
// its bytes come: digits, and ';' between numbers.
#pragma once

#include <array>
#include <cstddef>

namespace console {

struct SequenceParameters {
  // Numbers beyond the first four are counted but not kept; a number stops
  // growing at five digits, which no key comes near.
  std::array<int, 4> values{};
  std::size_t separators = 0;
  bool digits = false;  // any digit at all

  static bool Takes(unsigned char c) { return (c >= '0' && c <= '9') || c == ';'; }

  void Add(unsigned char c) {
    if (c == ';') {
      ++separators;
      return;
    }
    digits = true;
    if (separators < values.size() && values[separators] < 10000) {
      values[separators] = values[separators] * 10 + (c - '0');
    }
  }

  int operator[](std::size_t i) const { return i < values.size() ? values[i] : 0; }
};

}  // namespace console
