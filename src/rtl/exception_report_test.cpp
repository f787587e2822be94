/*
 * Checks the report text: the class, the address as zero-padded uppercase hex, escaped control
 * bytes, the cut of a long message, the case of a null exception, and the death of a run with a
 * thread exception that nothing catches.
 */
#include "rtl/exception_report.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "rtl/exception.h"
#include "rtl/str_to_int.h"

namespace {

TEST(ExceptionReportTest, ReportSaysWhereTheExceptionWasRaised) {
  // StrToInt raises with its own address, so the expected text is built from that address,
  // formatted the way the report writes it.
  const auto raisedIn = reinterpret_cast<std::uintptr_t>(&rtl::StrToInt);
  std::ostringstream address;
  address << std::hex << std::uppercase << std::setfill('0') << std::setw(2 * sizeof raisedIn)
          << raisedIn;
  try {
    rtl::StrToInt("q");
    FAIL() << "no exception";
  } catch (...) {
    EXPECT_EQ(rtl::UnhandledExceptionReport(std::current_exception()),
              "Exception EConvertError in module korvfix at 0x" + address.str() +
                  ": 'q' is not a valid integer value.\n");
  }
}

TEST(ExceptionReportTest, ReportShowsControlBytesAsEscapes) {
  const auto report = rtl::UnhandledExceptionReport(
      std::make_exception_ptr(rtl::EConvertError("'\x1b]0;x\x07' is not a valid integer value")));
  EXPECT_EQ(report,
            "Exception EConvertError in module korvfix: "
            "'\\x1B]0;x\\x07' is not a valid integer value.\n");
}

TEST(ExceptionReportTest, ALongMessageIsCutAndTheLineStillEnds) {
  // Any message this long is cut at the 1024-byte buffer. The report then ends with the message's
  // last "m", the cut mark "..." and the ending ".\n".
  const std::string message(5000, 'm');
  const auto report =
      rtl::UnhandledExceptionReport(std::make_exception_ptr(std::runtime_error(message)));
  EXPECT_LT(report.size(), 1100u);
  EXPECT_TRUE(report.starts_with("Exception std::exception in module korvfix: mmm")) << report;
  EXPECT_TRUE(report.ends_with("mmm....\n")) << report;
}

TEST(ExceptionReportTest, NoExceptionAtAllIsReportedAsUnknown) {
  // A null exception keeps the defaults: an unknown class and an empty message.
  EXPECT_EQ(rtl::UnhandledExceptionReport(nullptr),
            "Exception unknown exception in module korvfix: .\n");
}

// Where nothing may catch it (another thread, a function that may not
// throw), the runtime would abort: the run ends with the report instead.
TEST(ExceptionReportDeathTest, AnExceptionNothingCatchesEndsTheRunWithTheReport) {
  // The thread-safe style runs the child afresh, so the thread it starts works normally.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exception escapes the thread's function, so terminate runs the installed handler.
  EXPECT_EXIT(
      {
        rtl::EndUncaughtExceptionsWithReport();
        std::thread([] { throw std::runtime_error("thrown on a thread"); }).join();
      },
      testing::ExitedWithCode(rtl::UnhandledExceptionExitCode),
      "^Exception std::exception in module korvfix: thrown on a thread\\.\n$");
}

}  // namespace
