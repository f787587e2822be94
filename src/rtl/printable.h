// Text from outside (an exception's message, an argument the user typed) as
// it may be shown on a terminal: every byte a terminal could act on, and the
// backslash that introduces the others, shown as \xNN.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

std::string Printable(std::string_view text);

}  // namespace rtl
