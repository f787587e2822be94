// How a Windows command line splits into arguments, as the C runtime splits
// it for main(): blanks between them, quotes around blanks, and backslashes
// that count only before a quote. Read from the line's own characters, the
// arguments keep every character the player typed, which the code page the
// runtime gives them in may not have.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's name first.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

}  // namespace platform
