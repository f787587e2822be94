// The terminal's character set, as the locale the program runs in names it.
#pragma once

#include "console/terminal_charset.h"

namespace terminal {

// From the environment's locale (LC_ALL, LC_CTYPE, LANG): UTF-8, a
// single-byte set converted with iconv, or plain ASCII with stand-ins. A
// locale that is named but not installed is judged by its name.
console::TerminalCharset LocaleCharset();

// The same for the set iconv knows as `codeset`.
console::TerminalCharset CharsetNamed(const char* codeset);

}  // namespace terminal
