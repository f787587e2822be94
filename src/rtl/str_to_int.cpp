/*
 * Parses a 32-bit integer after leading spaces, an optional sign and an optional hex prefix ($, x,
 * X or 0x). It throws EConvertError with the text and StrToInt's own address.
 */
#include "rtl/str_to_int.h"

#include <optional>
#include <string>

#include "rtl/exception.h"

namespace rtl {
namespace {

// Gives -1 for anything that is not a digit, so a trailing space in "5 " rejects the whole text.
int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int32_t> Parse(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing left after the sign or prefix, as in "", "-" or "$", is invalid.
  if (i == text.size()) return std::nullopt;

  // Decimal must fit a 32-bit signed value; hexadecimal names 32 bits.
  const std::int64_t limit = base == 16 ? 0xFFFFFFFFLL : negative ? 0x80000000LL : 0x7FFFFFFFLL;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    // The check after each digit keeps value at most 0xFFFFFFFF * 16 + 15 before the comparison,
    // so the int64 never overflows.
    if (value > limit) return std::nullopt;
  }
  if (negative) value = -value;
  // Passing through uint32 wraps hex values: "-$1" gives -1, which becomes 0xFFFFFFFF and then -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
  if (const auto value = Parse(text)) return *value;
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value",
                      reinterpret_cast<std::uintptr_t>(&StrToInt));
}

}  // namespace rtl
