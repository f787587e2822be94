// Bytes to the terminal, from any thread or a signal handler.
#pragma once

#include <string_view>

namespace terminal {

// Writes all of `bytes`, or as much as a terminal that went away takes.
void WriteAll(int fd, std::string_view bytes);

}  // namespace terminal
