// Where a terminal's cursor is, asked as the Windows console would know it.
// The terminal is asked for the cursor's position and then for its
// attributes: every terminal answers the second, and after the first, so
// that answer says no position report is still to come. Whether a sequence
// from the terminal is one of the answers, which no one may read as a key,
// follows from the bytes and the time alone:
//
// - the device attributes are always an answer, and fence the query;
// - the first position report after the query and before the fence is its
//   answer, even when it comes after the wait (a slow link): the report of
//   row 1, column 5 has the very bytes of Ctrl+F3;
// - any other report, after the answer or after the fence, is a key.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "win/win_api.h"

namespace console {

class CursorQuery {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the program waits for the answers before it goes on.
  static constexpr std::chrono::milliseconds Patience{250};

  // The two queries went out at `now`; an earlier query is forgotten.
  void Asked(Clock::time_point now);

  // How much longer to wait for the answers: nothing once both are in, or
  // the wait is over.
  std::chrono::milliseconds Left(Clock::time_point now) const;

  // A whole sequence or key from the terminal, come at `now`: true when it is
  // an answer, to be dropped.
  bool TakeAnswer(std::string_view sequence, Clock::time_point now);

  // The cursor's position (from 0), if the answer came within the wait.
  std::optional<COORD> Position() const { return position_; }

 private:
  bool asked_ = false;
  bool answered_ = false;
  bool fenced_ = false;
  Clock::time_point deadline_{};
  std::optional<COORD> position_;
};

}  // namespace console
