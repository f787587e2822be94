// Turns the bytes a terminal sends for keys into console input records, with
// the virtual-key code, character and modifier state Windows would give.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/terminal_charset.h"
#include "win/win_api.h"

namespace console {

// A sequence cut at MaxSequence: the kind whose rest is still to come.
enum class SequenceRest { None, Csi, Ss3 };

struct DecodedKey {
  std::size_t consumed;  // 0: the bytes may still grow into a longer key
  bool hasRecord;        // false: the bytes were dropped (an unknown sequence)
  INPUT_RECORD record;
  SequenceRest rest = SequenceRest::None;
};

// Decodes the first key in `bytes`. When `final` is set no more bytes are
// coming soon, so a lone ESC is the Esc key and an unfinished sequence is
// dropped; then something is always consumed. Bytes beyond ASCII are
// characters of `charset`.
//
// A character beyond ASCII comes with its code-page-437 byte ('?' where it
// has none), as if typed by the key of its ASCII look-alike on a US layout:
// é by E, ■ by Shift+3. A letter's key carries the character itself through
// to the key reader, so é reads as 0x82.
DecodedKey DecodeKey(std::string_view bytes, bool final,
                     const TerminalCharset& charset = Utf8Charset());

// Decodes a stream key by key, as DecodeKey does, and drops the whole of a
// sequence too long to keep: its rest, up to its final byte, is no key.
class KeyDecoder {
 public:
  DecodedKey Next(std::string_view bytes, bool final,
                  const TerminalCharset& charset = Utf8Charset());
  // The rest of a cut sequence may still come: it is awaited as the rest of
  // any key is, for a while, and no longer.
  bool AwaitsRest() const { return rest_ != SequenceRest::None; }

 private:
  SequenceRest rest_ = SequenceRest::None;
};

// A key-down record.
INPUT_RECORD KeyDownRecord(WORD virtualKey, char ascii, DWORD controlState);

// The longest sequence kept while waiting for its end; anything longer is
// dropped as it comes (see KeyDecoder). Replies run long: xterm's device
// attributes are 37 bytes.
constexpr std::size_t MaxSequence = 128;

}  // namespace console
