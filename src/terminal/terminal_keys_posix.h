// The keys: the bytes read from the terminal that are not yet whole keys,
// their decoding into console input records, the records waiting to be
// read, and the timing that tells the Esc key from Alt.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "console/key_decoder.h"
#include "console/terminal_charset.h"
#include "win/win_api.h"

namespace terminal {

class Keys {
 public:
  using Clock = std::chrono::steady_clock;

  // One byte read at `now`; `moreWaiting`: the terminal held more behind it.
  void Add(char byte, bool moreWaiting, Clock::time_point now);
  // The next whole record, if there is one. `noMoreSoon`: the rest of a key
  // begun has been waited for long enough, so what has come counts as it is.
  std::optional<INPUT_RECORD> Next(bool noMoreSoon, const console::TerminalCharset& charset);
  // How long to wait for the rest of a key begun: -1 where none is begun,
  // 0 where the wait is over.
  int MillisecondsForTheRest(Clock::time_point now) const;
  // A record of the console's own, such as a resize.
  void Push(const INPUT_RECORD& record);

 private:
  std::string input_;
  console::KeyDecoder decoder_;
  std::deque<INPUT_RECORD> records_;
  // When the ESC that began `input_` was read, and whether more was waiting
  // behind it then: Alt's ESC comes with its key, Esc alone does not.
  Clock::time_point escapeReadAt_{};
  bool escapeFollowed_ = false;
};

}  // namespace terminal
