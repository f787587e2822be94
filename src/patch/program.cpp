#include "patch/program.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "crt/crt_drivers.h"
#include "patch/command_line.h"
#include "patch/patch_run.h"
#include "rtl/halt.h"
#include "win/win_api.h"

namespace patch {
namespace {

// The whole text on the standard output, in as many writes as it takes: a
// pipe may take less than all of it at once.
bool Say(std::string_view text) {
  const HANDLE out = win::GetStdHandle(STD_OUTPUT_HANDLE);
  while (!text.empty()) {
    DWORD written = 0;
    if (!win::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
  return true;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // Asked for its usage or version, it says so and leaves everything else,
  // the console included, untouched.
  if (const Request request = RequestIn(argc, argv); request != Request::Run) {
    return Say(Answer(request)) ? 0 : 1;
  }
  rtl::IsConsole = true;
  // The break handler is registered during the start-up; a break from then
  // until the outcome is known must not report success.
  rtl::ExitCode = ExitInterrupted;
  try {
    rtl::StartUnits({&crt::CrtUnit});
    PatchRun();
  } catch (...) {
    rtl::ReportUnhandledException(std::current_exception());
  }
  rtl::Halt();
}

}  // namespace patch
