// The console's text as plain text, for where there is no console to paint
// on (output to a file or a pipe, a dumb terminal): each line end one line
// end of the platform's, the bell and backspace dropped, and every other byte
// its glyph, so no byte can act as a control.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace console {

class PlainText {
 public:
  PlainText(std::string_view lineEnd, std::function<std::string_view(unsigned char)> glyph);

  // The plain text of the next bytes of the console's text; a line end
  // split between two calls counts once.
  std::string Convert(std::string_view bytes);

 private:
  std::string lineEnd_;
  std::function<std::string_view(unsigned char)> glyph_;
  // The console's line ends are LF CR and CR LF: the first byte of one, whose
  // partner may still come.
  char pending_ = 0;
};

}  // namespace console
