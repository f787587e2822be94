// What the program's messages show, for tests that read what a run wrote:
// the colour codes taken out, and the frame every run shows.
#pragma once

#include <string>
#include <string_view>

#include "patch/run_frame.h"

namespace testing_support {

// The message without its colour codes, a doubled bar written as one.
inline std::string Shown(std::string_view message) {
  std::string shown;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '|') {
      shown += message[i];
    } else if (i + 1 < message.size() && message[i + 1] == '|') {
      shown += '|';
      ++i;
    } else {
      i += 2;
    }
  }
  return shown;
}

// A message written with its line end, as the output capture records it.
inline std::string ShownLine(std::string_view message) {
  return Shown(message) + "\n\r";
}

// A blank line, as the output capture records it.
inline const std::string BlankLine = "\r\n";

// What every run shows before its work and after it, up to the key wait.
inline const std::string FrameStart =
    ShownLine(patch::BannerMessage) + BlankLine + ShownLine(patch::ReadDocsMessage) + BlankLine;
inline const std::string FrameEnd = BlankLine + ShownLine(patch::PressAnyKeyMessage);

}  // namespace testing_support
