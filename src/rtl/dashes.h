// The characters a player's "-" can turn into on its way to a command line:
// word processors and forums make "--" an en or em dash, and a copy from a
// web page can bring a hyphen or a minus sign. An argument that starts with
// one reads as a switch as surely as one that starts with "-".
#pragma once

#include <string_view>

namespace rtl {

// Whether `c` is one of them; the ASCII hyphen-minus, the dash itself, is not.
bool IsDashLookalike(char32_t c);

// Whether `text` starts with one of them, written in UTF-8.
bool StartsWithUtf8DashLookalike(std::string_view text);

}  // namespace rtl
