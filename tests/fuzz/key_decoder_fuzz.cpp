// Any byte stream, split into any pieces with the reader's wait running out
// between any of them, read as UTF-8 or as a single-byte set: the decoder
// always makes progress, holds no more than one sequence, consumes every
// byte exactly once, and every key it makes is one the key map knows (it has
// a virtual-key code). Without waits running out, the pieces never change
// the keys, and a key never begins inside a sequence that has begun: its
// bytes up to its final byte are one key or none.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"

namespace {

// Which bytes lie inside a sequence, after its first: ESC [ and ESC O (an
// Alt's ESC before them included) up to the final byte, by the grammar
// terminals follow, with the forms keys take beyond it (the Linux console's
// ESC [ [ letter, rxvt's $ ending, the X10 mouse report's three raw bytes,
// and SS3's finals from space up). A byte that is no part of a sequence
// (a control, DEL, beyond ASCII) ends it early.
std::vector<bool> InsideSequences(std::string_view s) {
  std::vector<bool> inside(s.size(), false);
  const auto printable = [](unsigned char c) { return c >= 0x20 && c <= 0x7E; };
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i + 1;
    if (s[i] != '\x1b' || j >= s.size()) {
      ++i;
      continue;
    }
    if (s[j] == '\x1b') {
      // Alt before a sequence; before anything else, the two are Alt+Esc.
      if (j + 1 >= s.size() || (s[j + 1] != '[' && s[j + 1] != 'O')) {
        i = j + 1;
        continue;
      }
      ++j;
    }
    if (s[j] != '[' && s[j] != 'O') {
      ++i;
      continue;
    }
    const bool csi = s[j] == '[';
    std::size_t end = j + 1;  // one past the sequence's last byte
    if (csi && end < s.size() && s[end] == '[') {
      end += end + 1 < s.size() && printable(static_cast<unsigned char>(s[end + 1])) ? 2 : 1;
    } else if (csi && end < s.size() && s[end] == 'M') {
      end = std::min(end + 4, s.size());
    } else {
      bool digits = false;
      for (; end < s.size(); ++end) {
        const auto c = static_cast<unsigned char>(s[end]);
        digits = digits || (c >= '0' && c <= '9');
        if (c >= 0x30 && c <= 0x3F) continue;
        if (csi && c == '$' && digits) {
          ++end;
          break;
        }
        if (csi && c >= 0x20 && c <= 0x2F) continue;
        if (printable(c)) ++end;  // the final byte
        break;
      }
    }
    for (std::size_t k = i + 1; k < end; ++k) inside[k] = true;
    i = std::max(end, i + 1);
  }
  return inside;
}

// `pauses` has a bit for each of the first 8 boundaries between pieces (and
// repeats): set, the reader's wait runs out there.
std::vector<std::string> Decode(std::string_view stream, std::size_t piece, unsigned pauses,
                                const console::TerminalCharset& charset) {
  std::vector<std::string> keys;
  std::string buffered;
  std::size_t consumed = 0;
  console::KeyDecoder decoder;
  const std::vector<bool> inside = InsideSequences(stream);
  const auto drain = [&](bool final) {
    for (;;) {
      const bool waiting = !buffered.empty() || decoder.AwaitsRest();
      const auto key = decoder.Next(buffered, final && waiting, charset);
      if (key.consumed == 0) {
        // A timeout must settle everything, a cut sequence's rest included.
        if (final && (!buffered.empty() || decoder.AwaitsRest())) std::abort();
        return;
      }
      if (key.consumed > buffered.size()) std::abort();
      if (key.hasRecord) {
        // Only a wait that ran out may cut a sequence.
        if (pauses == 0 && inside[consumed]) std::abort();
        const auto& k = key.record.Event.KeyEvent;
        if (key.record.EventType == KEY_EVENT && k.wVirtualKeyCode == 0) std::abort();
        keys.push_back(std::to_string(key.record.EventType) + ":" +
                       std::to_string(k.wVirtualKeyCode) + ":" +
                       std::to_string(static_cast<unsigned char>(k.uChar.AsciiChar)) + ":" +
                       std::to_string(k.dwControlKeyState));
      }
      consumed += key.consumed;
      buffered.erase(0, key.consumed);
    }
  };
  for (std::size_t i = 0, boundary = 0; i < stream.size(); i += piece, ++boundary) {
    buffered.append(stream.substr(i, piece));
    drain(false);
    if (buffered.size() > console::MaxSequence) std::abort();  // unbounded buffering
    if ((pauses >> (boundary % 8)) & 1) drain(true);
  }
  drain(true);
  if (consumed != stream.size()) std::abort();  // a byte lost or read twice
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A single-byte set whose every byte beyond ASCII is a character.
  static const console::TerminalCharset singleByte = [] {
    console::TerminalCharset charset = console::AsciiCharset();
    charset.utf8Input = false;
    for (unsigned i = 0; i < charset.inputCp437.size(); ++i) {
      charset.inputCp437[i] = static_cast<unsigned char>(0x80 + i);
    }
    return charset;
  }();
  if (size < 2) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t piece = data[0] % 16 + 1;
  const console::TerminalCharset& charset = data[0] & 0x80 ? singleByte : console::Utf8Charset();
  if (Decode(stream, stream.size() + 1, 0, charset) != Decode(stream, piece, 0, charset)) {
    std::abort();
  }
  Decode(stream, piece, data[1], charset);
  return 0;
}
