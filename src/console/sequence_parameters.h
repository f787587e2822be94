// The numbers of a terminal's control sequence, ESC [ 1 ; 5 R or ESC O 1 ; 2 P,
// as its bytes come: digits, and ';' between numbers. Keys and the
// terminal's answers are read with the same rules.
#pragma once

#include <array>
#include <cstddef>

namespace console {

struct SequenceParameters {
  // Numbers beyond the first four are counted but not kept; a number stops
  // growing at five digits, which no key or answer comes near.
  std::array<int, 4> values{};
  std::size_t separators = 0;
  bool digits = false;       // any digit at all
  bool emptyNumber = false;  // a ';' with no digit before it, or at the end

  static bool Takes(unsigned char c) { return (c >= '0' && c <= '9') || c == ';'; }

  void Add(unsigned char c) {
    if (c == ';') {
      if (!digitsInCurrent_) emptyNumber = true;
      ++separators;
      digitsInCurrent_ = false;
      return;
    }
    digits = true;
    digitsInCurrent_ = true;
    if (separators < values.size() && values[separators] < 10000) {
      values[separators] = values[separators] * 10 + (c - '0');
    }
  }

  // After the last byte: whether every number had a digit.
  bool AllNumbersGiven() const { return digits && !emptyNumber && digitsInCurrent_; }

  int operator[](std::size_t i) const { return i < values.size() ? values[i] : 0; }
  std::size_t Count() const { return separators + 1; }

 private:
  bool digitsInCurrent_ = false;
};

}  // namespace console
