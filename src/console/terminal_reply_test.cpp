/*
 * Runs ReadReply over named byte strings and checks the kind, the row and the column. Row and
 * column stay 0 unless the reply is a cursor report.
 */
#include "console/terminal_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"

namespace {

const std::string Esc = "\x1b";

struct ReplyBytes {
  const char* name;
  std::string bytes;
  console::TerminalReply::Kind kind;
  int row;
  int column;
  friend void PrintTo(const ReplyBytes& c, std::ostream* os) { *os << c.name; }
};

class TerminalReplyTest : public testing::TestWithParam<ReplyBytes> {};

TEST_P(TerminalReplyTest, TellsAnswersFromKeys) {
  const ReplyBytes& c = GetParam();
  const console::TerminalReply reply = console::ReadReply(c.bytes);
  EXPECT_EQ(reply.kind, c.kind);
  EXPECT_EQ(reply.row, c.row);
  EXPECT_EQ(reply.column, c.column);
}

using Reply = console::TerminalReply;
INSTANTIATE_TEST_SUITE_P(
    Sequences, TerminalReplyTest,
    testing::Values(
        ReplyBytes{"Report", Esc + "[24;80R", Reply::CursorReport, 24, 80},
        ReplyBytes{"ReportLikeCtrlF3", Esc + "[1;5R", Reply::CursorReport, 1, 5},
        ReplyBytes{"PrivateReport", Esc + "[?3;7R", Reply::CursorReport, 3, 7},
        ReplyBytes{"PrivateReportWithPage", Esc + "[?3;7;1R", Reply::CursorReport, 3, 7},
        ReplyBytes{"DeviceAttributes", Esc + "[?62;1;6c", Reply::DeviceAttributes, 0, 0},
        ReplyBytes{"F3", Esc + "OR", Reply::None, 0, 0},
        ReplyBytes{"ThreeNumbersIsNoReport", Esc + "[1;2;3R", Reply::None, 0, 0},
        ReplyBytes{"RowZeroIsNoReport", Esc + "[0;5R", Reply::None, 0, 0},
        ReplyBytes{"Up", Esc + "[A", Reply::None, 0, 0}),
    testing_support::CaseName());

}  // namespace
