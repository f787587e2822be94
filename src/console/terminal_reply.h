// What a whole sequence from the terminal is when it answers a query rather
// than stands for a key: a cursor position report (ESC [ row ; col R, or
// ESC [ ? row ; col R), or the reply to a device-attributes query
// (ESC [ ? ... c).
#pragma once

#include <string_view>

namespace console {

struct TerminalReply {
  enum Kind { None, CursorReport, DeviceAttributes } kind = None;
  int row = 0;  // of a cursor report, from 1
  int column = 0;
};

TerminalReply ReadReply(std::string_view sequence);

}  // namespace console
