#include "patch/program.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "crt/crt_drivers.h"
#include "crt/crt_state.h"
#include "patch/command_line.h"
#include "patch/exit_status.h"
#include "patch/patch_run.h"
#include "patch/restore_run.h"
#include "platform/conventions.h"
#include "rtl/exception_report.h"
#include "rtl/halt.h"
#include "rtl/halt_request.h"
#include "win/win_api.h"

namespace patch {
namespace {

// The whole text on a standard handle, in as many writes as it takes: a
// pipe may take less than all of it at once.
bool Say(std::string_view text, DWORD which = STD_OUTPUT_HANDLE) {
  const HANDLE out = win::GetStdHandle(which);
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

constexpr std::string_view CannotShowHelpMessage =
    "korvfix: the usage text could not be written to standard output\n";
constexpr std::string_view CannotShowVersionMessage =
    "korvfix: the version could not be written to standard output\n";

constexpr std::string_view CannotListenMessage =
    "korvfix: the system refused what a run needs to end in order on Ctrl+C or a closed "
    "window; nothing was done\n";

}  // namespace

int RunProgram(int argc, char** argv) {
  // Even the allocator's refusal, wherever it comes, ends the run with the
  // program's own report and status, never the runtime's abort.
  rtl::EndUncaughtExceptionsWithReport();
  // Asked for its usage or version, it says so and leaves everything else,
  // the console included, untouched; and so it does, but for its one line
  // of refusal, with a switch it does not know.
  const std::vector<std::string> typed = platform::ArgumentsAsTyped(argc, argv);
  std::vector<const char*> arguments;
  for (const std::string& argument : typed) arguments.push_back(argument.c_str());
  const int count = static_cast<int>(arguments.size());
  const Request request = RequestIn(count, arguments.data());
  if (request == Request::Refused) {
    Say(Refusal(RefusedIn(count, arguments.data())), STD_ERROR_HANDLE);
    return ExitUnknownSwitch;
  }
  if (request == Request::Help || request == Request::Version) {
    if (Say(Answer(request))) return ExitPatched;
    // A full disk or a closed standard output: said where it can still be.
    Say(request == Request::Help ? CannotShowHelpMessage : CannotShowVersionMessage,
        STD_ERROR_HANDLE);
    return ExitInternalError;
  }
  // Before anything else: a Ctrl+C that finds no handler gets the system's
  // default, which under Wine ends the program with status 0.
  rtl::NoteMainThread();
  // A run that could not end in order on a break must not begin its work.
  if (!ListenForBreaks()) {
    Say(CannotListenMessage, STD_ERROR_HANDLE);
    return ExitInternalError;
  }
  rtl::IsConsole = true;
  try {
    rtl::StartUnits({&crt::CrtUnit});
    if (request == Request::Restore) {
      RestoreRun();
    } else {
      PatchRun();
    }
  } catch (...) {
    rtl::ReportUnhandledException(std::current_exception());
  }
  rtl::Halt();
}

bool ListenForBreaks() {
  // A break from here until the outcome is known must not report success.
  rtl::ExitCode = ExitInterrupted;
  // Without the halt's event (the system refused its pipe or handle), a
  // break would not end the key wait, nor the wait for the folder's turn.
  return rtl::HaltEvent() != nullptr && crt::ListenForBreaks();
}

}  // namespace patch
