#include "console/plain_text.h"

#include <utility>

namespace console {

PlainText::PlainText(std::string_view lineEnd, std::function<std::string_view(unsigned char)> glyph)
    : lineEnd_(lineEnd), glyph_(std::move(glyph)) {}

std::string PlainText::Convert(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\n' || c == '\r') {
      const char partner = c == '\n' ? '\r' : '\n';
      if (pending_ == partner) {
        // The second half of LF CR; of CR LF, the line end itself.
        if (c == '\n') text += lineEnd_;
        pending_ = 0;
      } else {
        // A lone CR only moves to the start of the row: nothing to write.
        if (c == '\n') text += lineEnd_;
        pending_ = c;
      }
      continue;
    }
    pending_ = 0;
    if (c == '\a' || c == '\b') continue;
    text += glyph_(static_cast<unsigned char>(c));
  }
  return text;
}

}  // namespace console
