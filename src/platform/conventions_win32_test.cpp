#include "platform/command_line_win32.h"
#include "platform/conventions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/win_api.h"

namespace {

// The code page's own bytes for `text`, or empty where it has none for it
// (or gives only the best-fitting "-" for it, which is refused as it is).
std::string InTheCodePage(const wchar_t* text) {
  char bytes[32] = {};
  BOOL defaulted = FALSE;
  // UTF-8 has every character, and takes neither the flag nor the question.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const int length = ::WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, text, -1, bytes,
                                           sizeof bytes, nullptr, utf8 ? nullptr : &defaulted);
  if (length <= 0 || defaulted) return "";
  return bytes;
}

// An argument arrives in the code page the system has (GetACP): a dash
// there, however many bytes it takes, reads as the "-" it stands for.
TEST(ConventionsWin32Test, ADashInTheCommandLinesCodePageIsASwitch) {
  int tried = 0;
  for (const wchar_t* dashed : {L"\u2014restore", L"\u2013restore", L"\u2212restore",
                                L"\u2010restore", L"\u2015restore", L"\uFF0Drestore"}) {
    const std::string bytes = InTheCodePage(dashed);
    if (bytes.empty() || bytes.starts_with('-')) continue;
    ++tried;
    EXPECT_TRUE(platform::LooksLikeASwitch(bytes)) << "code page " << ::GetACP() << ": " << bytes;
  }
  // Every code page Windows has for its command lines holds an en or em dash.
  EXPECT_GT(tried, 0) << "code page " << ::GetACP();
  EXPECT_FALSE(platform::LooksLikeASwitch(InTheCodePage(L"\u00e9t\u00e9.exe")));
  EXPECT_FALSE(platform::LooksLikeASwitch(InTheCodePage(L"\u00c9dition.exe")));
}

// A slash and a letter, of either case, is a switch that is refused, never
// a path: "/RESTOR" mistyped must not start a patch run.
TEST(ConventionsWin32Test, ASlashAndALetterOfEitherCaseReadsAsASwitch) {
  const struct {
    const char* argument;
    bool aSwitch;
  } cases[] = {{"/RESTOR", true}, {"/restor", true}, {"/Restore", true}, {"/X", true},
               {"/z", true},      {"/?", true},      {"/", false},       {"/1", false},
               {"/.", false},     {"a/B", false},    {"game.exe", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::LooksLikeASwitch(c.argument), c.aSwitch) << c.argument;
  }
}

// As the C runtime splits it for main(): the tests' own process is one
// more case, whose arguments the runtime has already split.
TEST(ConventionsWin32Test, TheCommandLineSplitsAsTheRuntimeSplitsIt) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> arguments;
  };
  const Case cases[] = {
      {L"korvfix.exe", {L"korvfix.exe"}},
      {L"\"C:\\Program Files\\korvfix.exe\"  --restore",
       {L"C:\\Program Files\\korvfix.exe", L"--restore"}},
      {L"korvfix \u2010\u2010restore \u2014help",
       {L"korvfix", L"\u2010\u2010restore", L"\u2014help"}},
      {L"korvfix \"C:\\My Games\\korvane.exe\" \\games\\",
       {L"korvfix", L"C:\\My Games\\korvane.exe", L"\\games\\"}},
      {L"korvfix a\\\\\"b c\" d\\\"e", {L"korvfix", L"a\\b c", L"d\"e"}},
      {L"korvfix \"a\"\"b\"\t\"\"", {L"korvfix", L"a\"b", L""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SplitCommandLine(c.line), c.arguments);
  }
  const std::vector<std::wstring> own = platform::SplitCommandLine(::GetCommandLineW());
  EXPECT_EQ(static_cast<int>(own.size()), __argc);
}

}  // namespace
