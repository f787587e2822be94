/*
 * Tests the text-file operations against a logging driver. LogOpen installs routines that log
 * which routine ran and drain the buffer, so each test compares the ordered log with what Write,
 * WriteLn, Close and the open calls promise. SetUp clears the log, the open result and the pending
 * I/O result, and builds a fresh closed record with its own 128-byte buffer and LogOpen as the
 * open routine. The last test calls SetUp again inside its loop, so both stuck-driver cases start
 * from the same state.
 */
#include "rtl/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rtl/io_result.h"

namespace {

// A driver that logs which routine ran and what the buffer held.
std::vector<std::string> calls;
// What LogOpen returns: a nonzero value makes the open fail, and it becomes the pending result.
int openResult = 0;

// Copies the waiting bytes and empties the buffer, as a driver that sent them would; without
// resetting BufPos the next routine would log the same bytes again.
std::string Take(rtl::TextRec& rec) {
  std::string bytes(rec.BufPtr, rec.BufPos);
  rec.BufPos = 0;
  return bytes;
}
int LogInOut(rtl::TextRec& rec) {
  calls.push_back("inout:" + Take(rec));
  return 0;
}
int LogFlush(rtl::TextRec& rec) {
  calls.push_back("flush:" + Take(rec));
  return 0;
}
int LogClose(rtl::TextRec&) {
  calls.push_back("close");
  return 0;
}
int LogOpen(rtl::TextRec& rec) {
  calls.push_back(rec.Mode == rtl::fmOutput ? "open:output" : "open:input");
  rec.InOutFunc = LogInOut;
  rec.FlushFunc = LogFlush;
  rec.CloseFunc = LogClose;
  return openResult;
}

class TextFileTest : public testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    openResult = 0;
    // Reading the result clears it, so nothing pending from an earlier test leaks into this one.
    rtl::IOResult();
    rec = rtl::TextRec{};
    rec.Mode = rtl::fmClosed;
    rec.BufSize = rtl::TextBufferSize;
    rec.BufPtr = rec.Buffer.data();
    rec.OpenFunc = LogOpen;
  }
  rtl::TextRec rec{};
};

TEST_F(TextFileTest, WriteStatementsEndWithAFlushAndSpillWhenFull) {
  rtl::OpenForOutput(rec);
  rtl::Write(rec, "abc");
  rtl::Write(rec, "");
  // 200 bytes into a 128-byte buffer: the first 128 fill it and go to the in/out routine, and the
  // other 72 reach the flush routine that ends the statement; the empty write before it still ends
  // with a flush.
  rtl::Write(rec, std::string(200, 'x'));
  EXPECT_EQ(calls, (std::vector<std::string>{"open:output", "flush:abc",
                                             "flush:", "inout:" + std::string(128, 'x'),
                                             "flush:" + std::string(72, 'x')}));
  EXPECT_EQ(rtl::IOResult(), 0);
}

TEST_F(TextFileTest, LineEndFollowsTheFlag) {
  ASSERT_TRUE(rtl::SetLineBreakCRLF(rec, true));
  rtl::OpenForOutput(rec);
  rtl::WriteLn(rec);
  EXPECT_FALSE(rtl::SetLineBreakCRLF(rec, false)) << "only a closed record may change";
  rtl::Close(rec);
  ASSERT_TRUE(rtl::SetLineBreakCRLF(rec, false));
  rec.OpenFunc = LogOpen;
  rtl::OpenForOutput(rec);
  rtl::WriteLn(rec);
  // The first close logs an empty "inout:" because WriteLn's flush already took the line end.
  EXPECT_EQ(calls, (std::vector<std::string>{"open:output", "flush:\r\n", "inout:", "close",
                                             "open:output", "flush:\n"}));
}

TEST_F(TextFileTest, OpeningAnOpenRecordClosesItFirst) {
  rtl::OpenForOutput(rec);
  rtl::Write(rec, "a");
  rtl::OpenForInput(rec);
  rtl::Close(rec);
  EXPECT_EQ(calls, (std::vector<std::string>{"open:output", "flush:a", "inout:", "close",
                                             "open:input", "close"}));
  EXPECT_EQ(rec.Mode, rtl::fmClosed);
}

TEST_F(TextFileTest, InputRecordsAreNeverFlushedByWrites) {
  rtl::OpenForInput(rec);
  rtl::Write(rec, "x");
  EXPECT_EQ(calls, (std::vector<std::string>{"open:input"}));
  EXPECT_EQ(rtl::IOResult(), rtl::ErrorFileNotOpenForOutput);
}

TEST_F(TextFileTest, FailuresBecomeThePendingResult) {
  openResult = 5;
  rtl::OpenForOutput(rec);
  EXPECT_EQ(rec.Mode, rtl::fmClosed);
  EXPECT_EQ(rtl::IOResult(), 5);
  EXPECT_EQ(rtl::IOResult(), 0) << "reading the result clears it";
  rtl::Write(rec, "x");
  EXPECT_EQ(rtl::IOResult(), rtl::ErrorFileNotOpen);
}

// A driver that cannot take a full buffer, by an error or by leaving it
// full: the statement gives it no more bytes (one that leaves the buffer
// full would be called for ever), and the failure is pending.
int stuckError = 0;
int StuckInOut(rtl::TextRec& rec) {
  calls.push_back("inout:stuck");
  // Only with an error does it take the bytes; without one it leaves the buffer full, and the
  // pending result is then ErrorDiskWrite.
  if (stuckError != 0) rec.BufPos = 0;
  return stuckError;
}

TEST_F(TextFileTest, ADriverThatCannotTakeTheBufferGetsNoMoreOfTheStatement) {
  for (const auto& [error, pending] : {std::pair{0, rtl::ErrorDiskWrite}, std::pair{29, 29}}) {
    SCOPED_TRACE(error);
    SetUp();
    stuckError = error;
    rtl::OpenForOutput(rec);
    rec.InOutFunc = StuckInOut;
    rtl::Write(rec, std::string(3 * rtl::TextBufferSize, 'x'));
    // In both cases the in/out routine runs once for the 384-byte write, and the closing flush
    // finds no bytes.
    EXPECT_EQ(calls, (std::vector<std::string>{"open:output", "inout:stuck", "flush:"}));
    EXPECT_EQ(rtl::IOResult(), pending);
  }
}

}  // namespace
