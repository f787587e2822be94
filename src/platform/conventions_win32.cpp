#include <algorithm>
#include <array>
#include <string>

#include "console/cp437.h"
#include "platform/command_line_win32.h"
#include "platform/conventions.h"
#include "rtl/dashes.h"
#include "win/win_api.h"

namespace platform {

namespace {

// `text` in the code page `page`, best fit and all, as the runtime gives
// arguments in the code page of the system.
std::string InCodePage(std::wstring_view text, UINT page) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  const auto isBlank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  std::size_t i = 0;
  // The program's name: to the closing quote, or to the first blank; a
  // backslash in it is a backslash.
  std::wstring name;
  if (i < line.size() && line[i] == L'"') {
    for (++i; i < line.size() && line[i] != L'"'; ++i) name += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && !isBlank(line[i]); ++i) name += line[i];
  }
  arguments.push_back(name);
  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::wstring argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == L'\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == L'"') {
        // 2n backslashes and a quote: n of them, and the quote opens or
        // closes; 2n + 1: n of them and a quote.
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          argument += L'"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          argument += L'"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, L'\\');
        if (i < line.size() && (quoted || !isBlank(line[i]))) argument += line[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// Only where the command line's arguments are those the runtime gave, in
// the code page, is each taken as typed; else the runtime's are, as they
// came (they are not this process's own command line's, as in a test).
std::vector<std::string> ArgumentsAsTyped(int argc, char** argv) {
  const std::vector<std::wstring> typed = SplitCommandLine(::GetCommandLineW());
  std::vector<std::string> given(argv, argv + argc);
  if (typed.size() != given.size()) return given;
  // The program's name is the runtime's to find; the arguments are ours.
  for (std::size_t i = 1; i < typed.size(); ++i) {
    if (InCodePage(typed[i], CP_ACP) != given[i]) return given;
  }
  std::vector<std::string> arguments{given.empty() ? std::string() : given[0]};
  for (std::size_t i = 1; i < typed.size(); ++i) arguments.push_back(InCodePage(typed[i], CP_UTF8));
  return arguments;
}

std::span<const std::string_view> HelpSwitches() {
  // A Windows user asks with /? and its kin as well.
  static constexpr std::array<std::string_view, 5> Switches = {"--help", "/?", "/h", "-?", "/help"};
  return Switches;
}

std::span<const std::string_view> RestoreSwitches() {
  static constexpr std::array<std::string_view, 2> Switches = {"--restore", "/restore"};
  return Switches;
}

bool SwitchesIgnoreCase() {
  return true;
}

namespace {

// A dash in UTF-8, or in the code page the command line came in: on Windows
// an en or em dash arrives as a single byte of it (0x96 and 0x97 in the
// Western code pages), a minus sign or a hyphen as the "-" it is best shown
// by, and in the East Asian ones as two bytes.
bool StartsWithADash(std::string_view argument) {
  if (argument.starts_with('-') || rtl::StartsWithUtf8DashLookalike(argument)) return true;
  std::array<wchar_t, 2> first{};
  const int length = static_cast<int>(std::min<std::size_t>(argument.size(), 2));
  return length > 0 &&
         ::MultiByteToWideChar(CP_ACP, 0, argument.data(), length, first.data(), 2) > 0 &&
         rtl::IsDashLookalike(static_cast<char32_t>(first[0]));
}

// One of our names behind the marks a player may put before a switch: \restore
// and //restore are no paths anyone drops onto a program.
bool NamesOurSwitch(std::string_view argument) {
  static constexpr std::array<std::string_view, 5> Names = {"?", "h", "help", "version", "restore"};
  const std::size_t start = argument.find_first_not_of("/\\");
  if (start == 0 || start == std::string_view::npos) return false;
  const std::string_view name = argument.substr(start);
  return std::any_of(Names.begin(), Names.end(), [name](std::string_view ours) {
    return std::equal(name.begin(), name.end(), ours.begin(), ours.end(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  });
}

}  // namespace

bool LooksLikeASwitch(std::string_view argument) {
  if (StartsWithADash(argument) || NamesOurSwitch(argument)) return true;
  if (argument.size() < 2 || argument[0] != '/') return false;
  const char next = argument[1];
  return next == '?' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
}

std::string_view UsageSwitches() {
  return "/? | --help | --version | /restore | --restore";
}

std::string_view SwitchLines() {
  return "  /?, --help           show this text and exit (/h, /help and -? too)\n"
         "  --version            show the version and exit\n"
         "  /restore, --restore  put korvane.exe.old back as korvane.exe, in one step\n"
         "                       that replaces the patched file, and wait for a key\n"
         "Switches may be written in any case. Any other argument that starts with -\n"
         "(or a dash that stands for one), or with / and a letter, and our switches\n"
         "written with \\ or //, are refused (status 12); any other is ignored, such\n"
         "as a file dropped onto korvfix.exe.\n";
}

std::string_view ReadOnlyWayOut() {
  return "|08(|11korvane.exe |03is read-only|08: |03run |11korvfix --restore|08, |03then "
         "|11attrib -r korvane.exe|08,\r\n|03then run |11korvfix |03again|08. |11korvane.exe.old "
         "|03is a copy of the untouched file|08.)";
}

// Its access list, as a file under a protected folder has: the restore's
// move asks only what the folder lets this user do.
std::string_view WriteDeniedWayOut() {
  return "|08(|03Windows does not let you write |11korvane.exe|08: |03run |11korvfix --restore|08, "
         "|03then\r\nrun |11korvfix |03again from a Command Prompt opened with |08\"|03Run as "
         "administrator|08\".)";
}

std::string_view FolderDeniedWayOut() {
  return "|08(|03Windows does not let you write in this folder|08: |03run |11korvfix |03again from "
         "a\r\nCommand Prompt opened with |08\"|03Run as administrator|08\".)";
}

std::string_view UnreadableWayOut() {
  return "|08(|03Windows does not let you read |11korvane.exe|08: |03run |11korvfix |03again from "
         "a\r\nCommand Prompt opened with |08\"|03Run as administrator|08\".)";
}

std::string_view RenameCommand() {
  return "ren";
}

std::string_view PlainLineEnd() {
  return "\r\n";
}

// The byte itself, in the console's own code page, but for the controls,
// which become their stand-ins.
std::string_view PlainGlyph(unsigned char byte) {
  static const std::array<std::string, 256> glyphs = [] {
    std::array<std::string, 256> all;
    for (unsigned b = 0; b < 256; ++b) {
      const auto c = static_cast<unsigned char>(b);
      all[b] =
          std::string(1, c < 0x20 || c == 0x7F ? console::Cp437StandIn(c) : static_cast<char>(c));
    }
    return all;
  }();
  return glyphs[byte];
}

}  // namespace platform
