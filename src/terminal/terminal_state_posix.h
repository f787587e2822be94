// The terminal console's state, shared by its parts (settings, cursor
// query, painting, input, stop and continue).
//
// The main thread owns all of it. Other threads touch only what is atomic:
// the signal-waiting thread notes a resize or a stop and wakes the main
// thread, which follows them; a halt's last resort and a crash put the
// terminal's settings back from `fd` and `saved`, which are set before `fd`
// is published, and from the flags below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>

#include "console/cursor_query.h"
#include "console/key_decoder.h"
#include "console/screen_buffer.h"
#include "console/terminal_charset.h"
#include "console/terminal_render.h"
#include "win/win_api.h"

namespace terminal {

constexpr WORD DefaultAttributes = 0x07;  // light grey on black, as a new console

inline const HANDLE InputHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x10000001));
inline const HANDLE OutputHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x10000002));

struct Terminal {
  // Shared; `fd` with release once `saved` and `wake` are set.
  std::atomic<int> fd{-1};
  termios saved{};
  int wake[2] = {-1, -1};  // written by other threads to wake the main one
  std::atomic<bool> modeChanged{false};
  std::atomic<bool> painted{false};
  std::atomic<int> cursorColumn{0};
  std::atomic<bool> colors{true};  // false under NO_COLOR
  std::atomic<bool> resizePending{false};
  std::atomic<bool> stopPending{false};

  // The main thread's alone.
  bool inputOpen = false;
  bool outputOpen = false;
  // A terminal that understands no sequence (TERM dumb or unset): nothing is
  // painted on it, and nothing asked of it; it gets plain text, and keys are
  // still read.
  bool dumb = false;
  // Only the terminal knows where its cursor is after a resize or a stop:
  // it is asked again before the next painting.
  bool cursorUnknown = false;
  std::optional<console::ScreenBuffer> screen;
  COORD cursor{0, 0};
  console::TerminalCharset charset;
  std::optional<console::TerminalRenderer> renderer;
  console::CursorQuery query;
  std::string input;         // bytes read, not yet whole keys
  console::KeyDecoder keys;  // of `input`
  std::deque<INPUT_RECORD> events;
  // When the last ESC that began a key was read, and whether more was
  // waiting behind it then: Alt's ESC comes with its key, Esc alone does not.
  std::chrono::steady_clock::time_point escapeReadAt{};
  bool escapeFollowed = false;
  // Continued after a stop: the shell has written below our text meanwhile.
  bool continued = false;
};

// The one terminal; never destroyed, as a crash may use it late.
Terminal& Tty();

// Writes all of `bytes`, or as much as a terminal that went away takes.
void WriteAll(int fd, std::string_view bytes);

// Wakes the main thread from the key wait.
void Wake(const Terminal& t);

}  // namespace terminal
