#include "terminal/terminal_keys_posix.h"

#include <algorithm>

namespace terminal {
namespace {

// How long the rest of a key may take to come, as over a slow link, before
// what has come counts by itself (a CSI cut short as Alt+[): as long as terminal
// multiplexers used to wait. Any key ends the program, so waiting costs
// nothing.
constexpr int RestWaitMs = 500;

// A terminal sends Alt with a key (ESC and the key) in one write; a person
// who presses Esc and then another key takes tens of milliseconds at the
// least, and that key must stay for the shell. So a lone ESC is Alt's only
// when more came with it or within this long; the rest of a sequence that
// has begun (CSI, SS3) gets the longer wait.
constexpr auto AltWindow = std::chrono::milliseconds(30);

}  // namespace

void Keys::Add(char byte, bool moreWaiting, Clock::time_point now) {
  if (byte == '\x1b' && input_.empty()) {
    escapeReadAt_ = now;
    escapeFollowed_ = moreWaiting;
  }
  input_ += byte;
}

std::optional<INPUT_RECORD> Keys::Next(bool noMoreSoon, const console::TerminalCharset& charset) {
  for (;;) {
    if (!records_.empty()) {
      const INPUT_RECORD record = records_.front();
      records_.pop_front();
      return record;
    }
    const console::DecodedKey key = decoder_.Next(input_, noMoreSoon, charset);
    noMoreSoon = false;
    if (key.consumed == 0) return std::nullopt;
    if (key.hasRecord) records_.push_back(key.record);
    input_.erase(0, key.consumed);
  }
}

int Keys::MillisecondsForTheRest(Clock::time_point now) const {
  if (input_ == "\x1b" && !escapeFollowed_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(escapeReadAt_ + AltWindow - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  if (!input_.empty() || decoder_.AwaitsRest()) return RestWaitMs;
  return -1;
}

void Keys::Push(const INPUT_RECORD& record) {
  records_.push_back(record);
}

}  // namespace terminal
