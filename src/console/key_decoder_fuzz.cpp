// Any byte stream, split into any pieces, read as UTF-8 or as a single-byte
// set: the decoder always makes progress, never holds more than one
// sequence, the pieces never change the keys, and every key it makes is one
// the key map knows (it has a virtual-key code).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"

namespace {

std::vector<std::string> Decode(std::string_view stream, std::size_t piece,
                                const console::TerminalCharset& charset) {
  std::vector<std::string> keys;
  std::string buffered;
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
      buffered.erase(0, key.consumed);
    }
  };
  for (std::size_t i = 0; i < stream.size(); i += piece) {
    buffered.append(stream.substr(i, piece));
    drain(false);
    if (buffered.size() > console::MaxSequence) std::abort();  // unbounded buffering
  }
  drain(true);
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
  if (size < 1) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t piece = data[0] % 16 + 1;
  const console::TerminalCharset& charset = data[0] & 0x80 ? singleByte : console::Utf8Charset();
  if (Decode(stream, stream.size() + 1, charset) != Decode(stream, piece, charset)) std::abort();
  return 0;
}
