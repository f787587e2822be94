// For tests of what reaches a terminal: a check that only the renderer's
// own sequences and printable text are sent, and a single-byte character
// set to send them in.
#pragma once

#include <string_view>

#include "console/terminal_charset.h"

namespace fakes {

// True when `bytes` holds nothing but the renderer's sequences and text that
// is printable UTF-8 (or, for a single-byte set, printable ASCII and bytes
// from 0xA0).
bool OnlyRendererSequences(std::string_view bytes, bool utf8 = true);

// ISO-8859-1, whose 256 bytes are the first 256 code points, built without
// iconv or an installed locale.
console::TerminalCharset Latin1Charset();

}  // namespace fakes
