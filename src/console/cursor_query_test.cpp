/*
 * Tests CursorQuery against scripted terminal input. Each case lists what the terminal sends and
 * when, after the query, and whether TakeAnswer should drop it as an answer. It also gives the
 * position expected at the end. A second test traces Left through the wait, an early report, the
 * end of the patience and a fence.
 */
#include "console/cursor_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

using console::CursorQuery;
using std::chrono::milliseconds;

const std::string Esc = "\x1b";
// A device-attributes reply, which TakeAnswer treats as the fence.
const std::string Attributes = Esc + "[?64;1;2;6;9;15;16;17;18;21;22;28c";  // xterm's

struct FromTheTerminal {
  int ms;  // after the queries went out
  std::string bytes;
  bool answer;
};

struct QueryCase {
  const char* name;
  // When false, Asked is never called, so no report can be an answer.
  bool asked;
  std::vector<FromTheTerminal> sequences;
  std::optional<std::pair<int, int>> position;  // column, row from 0
  friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
};

class CursorQueryTest : public testing::TestWithParam<QueryCase> {};

TEST_P(CursorQueryTest, TellsAnswersFromKeysByTheBytesAndTheTime) {
  const QueryCase& c = GetParam();
  // A fixed time point makes each case depend only on its millisecond offsets, not on the real
  // clock.
  const auto asked = CursorQuery::Clock::time_point{} + std::chrono::hours(1);
  CursorQuery query;
  if (c.asked) query.Asked(asked);
  for (const FromTheTerminal& sequence : c.sequences) {
    // The failure message names the bytes and offset of any sequence judged wrongly.
    EXPECT_EQ(query.TakeAnswer(sequence.bytes, asked + milliseconds(sequence.ms)), sequence.answer)
        << testing::PrintToString(sequence.bytes) << " at " << sequence.ms << " ms";
  }
  const auto position = query.Position();
  ASSERT_EQ(position.has_value(), c.position.has_value());
  if (position) {
    EXPECT_EQ(position->X, c.position->first);
    EXPECT_EQ(position->Y, c.position->second);
  }
}

// Positions are expected from 0: ESC [5;3R, row 5 and column 3, gives the pair 2, 4. A report at
// 600 ms is past the 250 ms patience, so it is dropped as the answer but leaves no position, and
// the identical report after it is a key. A fence at 400 ms still counts as an answer.
INSTANTIATE_TEST_SUITE_P(
    Answers, CursorQueryTest,
    testing::Values(
        QueryCase{"BothInTime",
                  true,
                  {{10, Esc + "[5;3R", true}, {12, Attributes, true}},
                  std::pair{2, 4}},
        QueryCase{"PrivateForm", true, {{10, Esc + "[?7;9;1R", true}}, std::pair{8, 6}},
        QueryCase{"KeysBeforeTheAnswerStayKeys",
                  true,
                  {{5, "x", false}, {8, Esc + "[A", false}, {20, Esc + "[3;4R", true}},
                  std::pair{3, 2}},
        // The report of row 1, column 5 has the bytes of Ctrl+F3.
        QueryCase{"AReportAfterTheAnswerIsAKey",
                  true,
                  {{10, Esc + "[5;3R", true}, {11, Esc + "[1;5R", false}, {12, Attributes, true}},
                  std::pair{2, 4}},
        QueryCase{"AFenceWithoutAReportMeansNoneIsComing",
                  true,
                  {{10, Attributes, true}, {20, Esc + "[1;5R", false}},
                  std::nullopt},
        QueryCase{"ALateAnswerIsDroppedOnceAndNotUsed",
                  true,
                  {{600, Esc + "[1;5R", true}, {700, Esc + "[1;5R", false}},
                  std::nullopt},
        QueryCase{"ALateFenceIsStillAnAnswer",
                  true,
                  {{10, Esc + "[5;3R", true}, {400, Attributes, true}},
                  std::pair{2, 4}},
        QueryCase{
            "NothingAskedNothingAnswered", false, {{10, Esc + "[1;5R", false}}, std::nullopt}),
    testing_support::CaseName());

TEST(CursorQueryWaitTest, WaitsUntilTheFenceOrThePatienceRunsOut) {
  const auto asked = CursorQuery::Clock::time_point{} + std::chrono::hours(1);
  CursorQuery query;
  EXPECT_EQ(query.Left(asked), milliseconds(0)) << "nothing asked";
  query.Asked(asked);
  EXPECT_EQ(query.Left(asked), CursorQuery::Patience);
  EXPECT_EQ(query.Left(asked + milliseconds(100)), CursorQuery::Patience - milliseconds(100));
  query.TakeAnswer(Esc + "[5;3R", asked + milliseconds(100));
  EXPECT_GT(query.Left(asked + milliseconds(100)), milliseconds(0)) << "the fence is still owed";
  EXPECT_EQ(query.Left(asked + CursorQuery::Patience), milliseconds(0));
  // A new Asked forgets the earlier report, and a fence at 1 ms ends the wait at once.
  query.Asked(asked);
  query.TakeAnswer(Attributes, asked + milliseconds(1));
  EXPECT_EQ(query.Left(asked + milliseconds(1)), milliseconds(0));
}

}  // namespace
