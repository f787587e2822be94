#include "patch/program.h"

#include <exception>
#include <string>

#include "crt/crt_drivers.h"
#include "patch/command_line.h"
#include "patch/patch_run.h"
#include "rtl/halt.h"
#include "win/win_api.h"

namespace patch {

int RunProgram(int argc, char** argv) {
  // Asked for its usage or version, it says so and leaves everything else,
  // the console included, untouched.
  if (const Request request = RequestIn(argc, argv); request != Request::Run) {
    const std::string answer = Answer(request);
    DWORD written = 0;
    const BOOL said = win::WriteFile(win::GetStdHandle(STD_OUTPUT_HANDLE), answer.data(),
                                     static_cast<DWORD>(answer.size()), &written, nullptr);
    return said && written == answer.size() ? 0 : 1;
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
