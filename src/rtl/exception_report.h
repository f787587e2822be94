// The report of an exception that nothing caught, and the end of a run that
// one ends. The report is made in a buffer of its own: the exception may be
// the allocator's refusal, and the report must not ask it again.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace rtl {

// The exit status of a run an unhandled exception ended.
constexpr int UnhandledExceptionExitCode = 1;

// One line: the class, where it was raised if known, and the message, whose
// bytes that a terminal could act on are shown as \xNN. A message too long
// for the buffer is cut, and the line still ends.
class ExceptionReport {
 public:
  explicit ExceptionReport(std::exception_ptr error);
  std::string_view Text() const { return {text_, size_}; }

 private:
  void Append(std::string_view piece);

  static constexpr std::string_view Ending = ".\n";
  static constexpr std::string_view Cut = "...";
  char text_[1024];
  std::size_t size_ = 0;
  bool cut_ = false;
};

std::string UnhandledExceptionReport(std::exception_ptr error);

// Writes that report to standard error and sets ExitCode to
// UnhandledExceptionExitCode.
void ReportUnhandledException(std::exception_ptr error);

// From here on, an exception that nothing catches on any thread, or one
// thrown where none may be, ends the process with that report and
// UnhandledExceptionExitCode through TerminateProcess, instead of the
// runtime's abort.
void EndUncaughtExceptionsWithReport();

}  // namespace rtl
