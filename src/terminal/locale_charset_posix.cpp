/*
 * Works out the terminal's character set from the name of the locale's codeset. The codeset comes
 * from a locale object built from the environment, or, where that locale cannot be built, from the
 * LC_ALL, LC_CTYPE and LANG variables read by name. Names of UTF-8 and of ASCII get the fixed
 * sets. Any other name that iconv can open in both directions becomes a single-byte set, whose two
 * conversions are Converter objects that refuse anything without an exact counterpart. A name
 * iconv cannot open falls back to ASCII.
 */
#include "terminal/locale_charset_posix.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>

namespace terminal {
namespace {

using console::AsciiCharset;
using console::TerminalCharset;

std::string Lower(std::string text) {
  // Each byte goes through unsigned char so that tolower stays defined for bytes above 0x7F.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsUtf8(const std::string& name) {
  // The match is exact after lowering, so a name with anything added to it is not taken for UTF-8.
  return name == "utf-8" || name == "utf8";
}

// The C locale's set, by the names systems give it.
bool IsAscii(const std::string& name) {
  // The empty name is also what LocaleCodeset returns when nothing names UTF-8.
  return name.empty() || name == "ansi_x3.4-1968" || name == "us-ascii" || name == "ascii";
}

std::string LocaleCodeset() {
  // Asked of a locale object, so the process's own locale stays "C".
  if (const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset;
  }
  // The first variable that is set and not empty decides alone; for example, LC_ALL=C with LANG
  // set to a UTF-8 locale gives "".
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    const std::string name = Lower(value);
    return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos
               ? "UTF-8"
               : "";
  }
  return "";
}

// One conversion with a descriptor of its own; nothing where the text has
// no exact counterpart.
class Converter {
 public:
  // iconv_open reports failure as (iconv_t)-1, which Valid tests and the destructor skips.
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (Valid()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::optional<std::string> operator()(std::string_view text) const {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char in[16] = {};
    char out[16] = {};
    // Text longer than the 16-byte buffer gives nothing rather than a partial conversion.
    if (text.size() > sizeof in) return std::nullopt;
    std::copy(text.begin(), text.end(), in);
    char* inPointer = in;
    char* outPointer = out;
    std::size_t inLeft = text.size();
    std::size_t outLeft = sizeof out;
    const std::size_t done = ::iconv(cd_, &inPointer, &inLeft, &outPointer, &outLeft);
    // Some iconvs put a substitute in and count it as irreversible.
    if (done != 0 || inLeft != 0) return std::nullopt;
    // The output's length is how far iconv advanced outPointer.
    return std::string(out, static_cast<std::size_t>(outPointer - out));
  }

 private:
  iconv_t cd_;
};

}  // namespace

TerminalCharset CharsetNamed(const char* codeset) {
  const std::string name = Lower(codeset);
  if (IsUtf8(name)) return console::Utf8Charset();
  if (IsAscii(name)) return AsciiCharset();
  // iconv gets the codeset as given; only the fixed checks above use the lowered name.
  const Converter toTerminal(codeset, "UTF-8");
  const Converter fromTerminal("UTF-8", codeset);
  // With either direction unavailable, as for "no such set", the result is ASCII.
  if (!toTerminal.Valid() || !fromTerminal.Valid()) return AsciiCharset();
  return console::SingleByteCharset([&](std::string_view utf8) { return toTerminal(utf8); },
                                    [&](unsigned char byte) {
                                      // Each byte is converted alone, as text one byte long.
                                      const char character = static_cast<char>(byte);
                                      return fromTerminal(std::string_view(&character, 1));
                                    });
}

TerminalCharset LocaleCharset() {
  return CharsetNamed(LocaleCodeset().c_str());
}

}  // namespace terminal
