/*
 * Collects PutPrintable's pieces into one string, which does allocate.
 */
#include "rtl/printable.h"

namespace rtl {

std::string Printable(std::string_view text) {
  std::string result;
  PutPrintable(text, [&result](std::string_view piece) { result += piece; });
  return result;
}

}  // namespace rtl
