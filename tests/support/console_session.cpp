#include "support/console_session.h"

#include "crt/crt_drivers.h"
#include "crt/crt_state.h"
#include "rtl/halt.h"
#include "rtl/io_result.h"
#include "rtl/text_file.h"

namespace testing_support {
namespace {

// Everything a run of the console unit changes, as the program loads it.
void PutBack() {
  rtl::Input = rtl::TextRec{};
  rtl::Output = rtl::TextRec{};
  rtl::IsConsole = false;
  rtl::IOResult();
  crt::ResetConsoleState();
}

}  // namespace

ConsoleSession::ConsoleSession(fakes::MemoryConsole& console, bool startUnit) : console_(console) {
  console_.Install();
  PutBack();
  if (startUnit) {
    rtl::IsConsole = true;
    rtl::InitStdFiles();
    crt::ConsoleUnitStart();
  }
}

ConsoleSession::~ConsoleSession() {
  PutBack();
  console_.Uninstall();
}

}  // namespace testing_support
