#include "terminal/cursor_query_posix.h"

#include <poll.h>
#include <unistd.h>

#include "terminal/console_input_posix.h"

namespace terminal {

std::optional<COORD> AskCursor(Terminal& t) {
  termios current{};
  if (::tcgetattr(t.fd, &current) != 0) return std::nullopt;
  termios quiet = current;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  // A signal meanwhile, before any break handler is there, ends the process
  // through the restorer: it must know the settings are not the shell's.
  const bool wasChanged = t.modeChanged.exchange(true);
  ::tcsetattr(t.fd, TCSANOW, &quiet);
  const auto putBack = [&] {
    // Unless a signal's restorer has already put the shell's back.
    if (t.modeChanged.exchange(wasChanged)) ::tcsetattr(t.fd, TCSANOW, &current);
  };
  // Keys typed before the question come before its answers, and reading
  // them for it would take them from the shell: where keys wait, nothing is
  // asked. The terminal is set up before the look, so that a line typed
  // ahead counts too; only keys typed within the round trip can slip in.
  if (InputWaiting(t)) {
    putBack();
    return std::nullopt;
  }
  WriteAll(t.fd, "\x1b[6n\x1b[c");
  t.query.Asked(console::CursorQuery::Clock::now());

  std::string got;
  std::string kept;
  console::KeyDecoder keys;  // of `got`; what is kept is decoded again later, in order
  for (;;) {
    const auto left = t.query.Left(console::CursorQuery::Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{t.fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    // A byte at a time, so that nothing after the answers is taken from the
    // terminal: it may be keys for the shell.
    char byte = 0;
    if (::read(t.fd, &byte, 1) != 1) break;
    got += byte;
    // Whole keys and answers, in order; an unfinished one waits for more.
    for (console::DecodedKey key = keys.Next(got, false, t.charset); key.consumed > 0;
         key = keys.Next(got, false, t.charset)) {
      const std::string_view whole = std::string_view(got).substr(0, key.consumed);
      if (!t.query.TakeAnswer(whole, console::CursorQuery::Clock::now())) kept.append(whole);
      got.erase(0, key.consumed);
    }
  }
  t.input += kept + got;
  putBack();
  return t.query.Position();
}

}  // namespace terminal
