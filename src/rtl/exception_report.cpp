/*
 * Builds the one-line report of an uncaught exception in a fixed buffer. It rethrows the exception
 * to learn its class, message and address, and every piece passes through Append, which cuts once
 * the buffer is full. The same report either goes to standard error with ExitCode set, or, through
 * the terminate handler, goes to standard error just before TerminateProcess.
 */
#include "rtl/exception_report.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "rtl/exception.h"
#include "rtl/halt.h"
#include "rtl/printable.h"
#include "win/win_api.h"

namespace rtl {
namespace {

// A second uncaught exception while the first is reported (the report's own
// rethrow refused) gets no report of its own.
std::atomic<bool> terminating{false};

// Writes straight to the handle, not through the text files, so nothing is buffered or allocated.
// The result is ignored.
void WriteToStandardError(std::string_view text) {
  DWORD written = 0;
  win::WriteFile(win::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                 &written, nullptr);
}

// The exchange lets only the first caller write a report. When terminate is called with no
// exception in flight, current_exception is null and the report says "unknown exception".
[[noreturn]] void EndWithReport() {
  if (!terminating.exchange(true)) {
    const ExceptionReport report(std::current_exception());
    WriteToStandardError(report.Text());
  }
  win::TerminateProcess(static_cast<UINT>(UnhandledExceptionExitCode));
}

}  // namespace

ExceptionReport::ExceptionReport(std::exception_ptr error) {
  const char* className = "unknown exception";
  const char* message = "";
  std::uintptr_t raisedIn = 0;
  if (error) {
    // Exception is caught before std::exception: the other order would report the runtime's own
    // classes under the generic name.
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      className = e.ClassName();
      message = e.what();
      raisedIn = e.RaisedIn();
    } catch (const std::exception& e) {
      className = "std::exception";
      message = e.what();
    } catch (...) {
    }
  }
  Append("Exception ");
  Append(className);
  Append(" in module korvfix");
  if (raisedIn != 0) {
    char address[2 * sizeof raisedIn];
    // Writes two hex digits per byte, most significant first. Digit i from the right holds bits 4i
    // to 4i+3, so on a 64-bit build 0x1A becomes sixteen digits ending in "1A".
    for (std::size_t i = 0; i < sizeof address; ++i) {
      address[sizeof address - 1 - i] = HexDigits[(raisedIn >> (4 * i)) & 0xF];
    }
    Append(" at 0x");
    Append(std::string_view(address, sizeof address));
  }
  Append(": ");
  PutPrintable(message, [this](std::string_view piece) { Append(piece); });
  // The ending bypasses Append and always fits, because Room reserves space for it.
  std::copy(Ending.begin(), Ending.end(), text_ + size_);
  size_ += Ending.size();
}

void ExceptionReport::Append(std::string_view piece) {
  // Room is always kept for the mark of a cut and for the ending.
  constexpr std::size_t Room = sizeof text_ - Cut.size() - Ending.size();
  if (cut_) return;
  // Room is 1024 - 3 - 2 = 1019. If size_ is 1017 and the piece is 4 bytes, 2 bytes fit and "..."
  // follows, which brings size_ to 1022 and leaves exactly 2 bytes for the ending. Once the text
  // is cut, later pieces are dropped.
  const std::size_t fits = std::min(piece.size(), Room - size_);
  std::copy_n(piece.begin(), fits, text_ + size_);
  size_ += fits;
  if (fits < piece.size()) {
    std::copy(Cut.begin(), Cut.end(), text_ + size_);
    size_ += Cut.size();
    cut_ = true;
  }
}

std::string UnhandledExceptionReport(std::exception_ptr error) {
  return std::string(ExceptionReport(error).Text());
}

void ReportUnhandledException(std::exception_ptr error) {
  WriteToStandardError(ExceptionReport(error).Text());
  ExitCode = UnhandledExceptionExitCode;
}

void EndUncaughtExceptionsWithReport() {
  std::set_terminate(EndWithReport);
}

}  // namespace rtl
