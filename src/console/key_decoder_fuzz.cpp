// Any byte stream, split into any pieces with the reader's wait running out
// between any of them, read as UTF-8 or as a single-byte set: the decoder
// always makes progress, holds no more than one sequence, consumes every
// byte exactly once, and every key it makes is one the key map knows (it has
// a virtual-key code). Without waits running out, the pieces never change
// the keys.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"

namespace {

// `pauses` has a bit for each of the first 8 boundaries between pieces (and
// repeats): set, the reader's wait runs out there.
std::vector<std::string> Decode(std::string_view stream, std::size_t piece, unsigned pauses,
                                const console::TerminalCharset& charset) {
  std::vector<std::string> keys;
  std::string buffered;
  std::size_t consumed = 0;
  const auto drain = [&](bool final) {
    for (;;) {
      const auto key = console::DecodeKey(buffered, final && !buffered.empty(), charset);
      if (key.consumed == 0) {
        if (final && !buffered.empty()) std::abort();  // a timeout must settle everything
        return;
      }
      if (key.consumed > buffered.size()) std::abort();
      if (key.hasRecord) {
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
