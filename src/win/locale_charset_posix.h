// The terminal's character set, as the locale the program runs in names it.
#pragma once

#include "win/terminal_charset.h"

namespace win::posix {

// From the environment's locale (LC_ALL, LC_CTYPE, LANG): UTF-8, a
// single-byte set converted with iconv, or plain ASCII with stand-ins. A
// locale that is named but not installed is judged by its name.
TerminalCharset LocaleCharset();

// The same for the set iconv knows as `codeset`.
TerminalCharset CharsetNamed(const char* codeset);

}  // namespace win::posix
