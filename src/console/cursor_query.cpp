/*
 * Decides, from a reply's kind and the time, whether a terminal sequence answers the cursor query:
 * Asked resets the state and sets the deadline, TakeAnswer consumes the replies, and Left gives
 * the wait that remains.
 */
#include "console/cursor_query.h"

#include <algorithm>

#include "console/terminal_reply.h"

namespace console {

void CursorQuery::Asked(Clock::time_point now) {
  asked_ = true;
  answered_ = false;
  fenced_ = false;
  deadline_ = now + Patience;
  position_.reset();
}

std::chrono::milliseconds CursorQuery::Left(Clock::time_point now) const {
  if (!asked_ || fenced_ || now >= deadline_) return std::chrono::milliseconds{0};
  // Rounded up: a wait of less than a millisecond is still a wait.
  return std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
}

bool CursorQuery::TakeAnswer(std::string_view sequence, Clock::time_point now) {
  const TerminalReply reply = ReadReply(sequence);
  if (reply.kind == TerminalReply::DeviceAttributes) {
    fenced_ = true;
    return true;
  }
  // Only the first report after Asked and before the fence is taken; every other one stays a key.
  if (reply.kind != TerminalReply::CursorReport || !asked_ || answered_ || fenced_) return false;
  answered_ = true;
  if (now < deadline_) {
    // Row and column come from 1, so ESC [5;3R gives X 2, Y 4.
    position_ = COORD{static_cast<SHORT>(std::min(reply.column - 1, 0x7FFF)),
                      static_cast<SHORT>(std::min(reply.row - 1, 0x7FFF))};
  }
  return true;
}

}  // namespace console
