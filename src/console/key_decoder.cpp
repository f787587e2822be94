#include "console/key_decoder.h"

#include <array>
#include <cstdint>

#include "console/cp437.h"
#include "console/sequence_parameters.h"

namespace console {
namespace {

constexpr WORD VkBack = 0x08, VkTab = 0x09, VkReturn = 0x0D, VkEscape = 0x1B, VkSpace = 0x20;
constexpr WORD VkPrior = 0x21, VkNext = 0x22, VkEnd = 0x23, VkHome = 0x24;
constexpr WORD VkLeft = 0x25, VkUp = 0x26, VkRight = 0x27, VkDown = 0x28;
constexpr WORD VkInsert = 0x2D, VkDelete = 0x2E, VkF1 = 0x70;

DecodedKey Need() {
  return DecodedKey{0, false, {}};
}
DecodedKey Drop(std::size_t n) {
  return DecodedKey{n, false, {}};
}
DecodedKey Key(std::size_t n, WORD vk, char ascii, DWORD state) {
  return DecodedKey{n, true, KeyDownRecord(vk, ascii, state)};
}
// The first `n` bytes of a sequence longer than MaxSequence; its rest follows.
DecodedKey Cut(std::size_t n, SequenceRest rest) {
  return DecodedKey{n, false, {}, rest};
}

struct PrintableKey {
  WORD vk;
  bool shift;
};

// A US layout's keys beyond letters and digits: what each types alone and
// with Shift.
struct OemKey {
  WORD vk;
  char plain;
  char shifted;
};
constexpr std::array<OemKey, 11> OemKeys = {{
    {0xBA, ';', ':'},
    {0xBB, '=', '+'},
    {0xBC, ',', '<'},
    {0xBD, '-', '_'},
    {0xBE, '.', '>'},
    {0xBF, '/', '?'},
    {0xC0, '`', '~'},
    {0xDB, '[', '{'},
    {0xDC, '\\', '|'},
    {0xDD, ']', '}'},
    {0xDE, '\'', '"'},
}};
// What the digits 0 to 9 type with Shift.
constexpr std::string_view ShiftedDigits = ")!@#$%^&*(";

// The key that types a printable character on a US layout, and whether
// Shift is held for it.
PrintableKey PrintableKeyFor(unsigned char c) {
  if (c >= 'a' && c <= 'z') return {static_cast<WORD>(c - 'a' + 0x41), false};
  if (c >= 'A' && c <= 'Z') return {static_cast<WORD>(c), true};
  if (c >= '0' && c <= '9') return {static_cast<WORD>(c), false};
  if (c == ' ') return {VkSpace, false};
  if (const auto digit = ShiftedDigits.find(static_cast<char>(c));
      digit != std::string_view::npos) {
    return {static_cast<WORD>('0' + digit), true};
  }
  for (const OemKey& key : OemKeys) {
    if (key.plain == static_cast<char>(c)) return {key.vk, false};
    if (key.shifted == static_cast<char>(c)) return {key.vk, true};
  }
  return {0xBF, true};  // nothing printable is left; a question mark
}

// One byte that is a key by itself.
DecodedKey SingleByteKey(unsigned char c, DWORD extra) {
  switch (c) {
    case 0x7F:
    case 0x08:
      return Key(1, VkBack, 0x08, extra);
    case 0x09:
      return Key(1, VkTab, 0x09, extra);
    case 0x0D:
      return Key(1, VkReturn, 0x0D, extra);
    case 0x1B:
      return Key(1, VkEscape, 0x1B, extra);
    case 0x00:
      return Key(1, VkSpace, 0, extra | LEFT_CTRL_PRESSED);
    case 0x1C:
      return Key(1, 0xDC, 0x1C, extra | LEFT_CTRL_PRESSED);
    case 0x1D:
      return Key(1, 0xDD, 0x1D, extra | LEFT_CTRL_PRESSED);
    case 0x1E:
      return Key(1, 0x36, 0x1E, extra | LEFT_CTRL_PRESSED);
    case 0x1F:
      return Key(1, 0xBD, 0x1F, extra | LEFT_CTRL_PRESSED);
    default:
      break;
  }
  if (c < 0x20) {
    return Key(1, static_cast<WORD>(0x40 + c), static_cast<char>(c), extra | LEFT_CTRL_PRESSED);
  }
  const PrintableKey key = PrintableKeyFor(c);
  return Key(1, key.vk, static_cast<char>(c), extra | (key.shift ? SHIFT_PRESSED : 0));
}

// A character beyond ASCII as its code-page byte, typed by the key of its
// look-alike (see DecodeKey).
DecodedKey CharacterKey(std::size_t n, unsigned char cp437, DWORD extra) {
  const auto lookAlike = static_cast<unsigned char>(Cp437StandIn(cp437));
  if (lookAlike >= 'a' && lookAlike <= 'z') {
    return Key(n, static_cast<WORD>(lookAlike - 'a' + 0x41), static_cast<char>(cp437), extra);
  }
  if (lookAlike >= 'A' && lookAlike <= 'Z') {
    return Key(n, static_cast<WORD>(lookAlike), static_cast<char>(cp437), extra);
  }
  const PrintableKey key = PrintableKeyFor(lookAlike);
  return Key(n, key.vk, static_cast<char>(cp437), extra | (key.shift ? SHIFT_PRESSED : 0));
}

// A character beyond ASCII in UTF-8. What is not UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF) is no
// key and is dropped.
DecodedKey Utf8Key(std::string_view bytes, bool final, DWORD extra) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 0;
  if (length == 0) return Drop(1);
  std::uint32_t point = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return final ? Drop(bytes.size()) : Need();
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return Drop(i);
    point = (point << 6) | (next & 0x3Fu);
  }
  constexpr std::array<std::uint32_t, 5> Smallest = {0, 0, 0x80, 0x800, 0x10000};
  if (point < Smallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
    return Drop(length);
  }
  return CharacterKey(length, Cp437Byte(bytes.substr(0, length)).value_or('?'), extra);
}

// A character beyond ASCII: UTF-8, or one byte of a single-byte set.
DecodedKey HighKey(std::string_view bytes, bool final, const TerminalCharset& charset,
                   DWORD extra) {
  if (charset.utf8Input) return Utf8Key(bytes, final, extra);
  const auto byte = static_cast<unsigned char>(bytes[0]);
  return CharacterKey(1, charset.inputCp437[byte - 0x80], extra);
}

DWORD ModifierState(int parameter) {
  if (parameter < 2) return 0;
  const int bits = (parameter - 1) & 7;
  return ((bits & 1) != 0 ? SHIFT_PRESSED : 0) | ((bits & 2) != 0 ? LEFT_ALT_PRESSED : 0) |
         ((bits & 4) != 0 ? LEFT_CTRL_PRESSED : 0);
}

// A key a terminal sends as a sequence: its Windows key, and the modifier
// the sequence itself stands for.
struct SequenceKey {
  WORD vk;
  DWORD state;
  char ascii;
};

constexpr WORD VkNumpad0 = 0x60;
constexpr WORD VkMultiply = 0x6A, VkAdd = 0x6B, VkSubtract = 0x6D, VkDecimal = 0x6E;
constexpr WORD VkDivide = 0x6F;
// Keypad 5 with Num Lock off: the keypad's middle, as Shift gives it.
constexpr SequenceKey KeypadMiddle = {0x65, SHIFT_PRESSED, 0};

// CSI number ~ (and rxvt's ^ $ @ endings).
struct NumberedKey {
  int number;
  SequenceKey key;
};
constexpr std::array<NumberedKey, 28> NumberedKeys = {{
    {1, {VkHome, 0, 0}},
    {2, {VkInsert, 0, 0}},
    {3, {VkDelete, 0, 0}},
    {4, {VkEnd, 0, 0}},
    {5, {VkPrior, 0, 0}},
    {6, {VkNext, 0, 0}},
    {7, {VkHome, 0, 0}},
    {8, {VkEnd, 0, 0}},
    {11, {VkF1, 0, 0}},
    {12, {VkF1 + 1, 0, 0}},
    {13, {VkF1 + 2, 0, 0}},
    {14, {VkF1 + 3, 0, 0}},
    {15, {VkF1 + 4, 0, 0}},
    {17, {VkF1 + 5, 0, 0}},
    {18, {VkF1 + 6, 0, 0}},
    {19, {VkF1 + 7, 0, 0}},
    {20, {VkF1 + 8, 0, 0}},
    {21, {VkF1 + 9, 0, 0}},
    {23, {VkF1 + 10, 0, 0}},
    {24, {VkF1 + 11, 0, 0}},
    // The Linux console's Shift+F3 to Shift+F10. xterm's Menu key also
    // sends 29, and so reads as Shift+F6.
    {25, {VkF1 + 2, SHIFT_PRESSED, 0}},
    {26, {VkF1 + 3, SHIFT_PRESSED, 0}},
    {28, {VkF1 + 4, SHIFT_PRESSED, 0}},
    {29, {VkF1 + 5, SHIFT_PRESSED, 0}},
    {31, {VkF1 + 6, SHIFT_PRESSED, 0}},
    {32, {VkF1 + 7, SHIFT_PRESSED, 0}},
    {33, {VkF1 + 8, SHIFT_PRESSED, 0}},
    {34, {VkF1 + 9, SHIFT_PRESSED, 0}},
}};

// The final character of CSI final, of SS3 final, or of both.
struct FinalKey {
  char final;
  SequenceKey key;
};
constexpr std::array<FinalKey, 12> CommonFinals = {{
    {'A', {VkUp, 0, 0}},
    {'B', {VkDown, 0, 0}},
    {'C', {VkRight, 0, 0}},
    {'D', {VkLeft, 0, 0}},
    {'H', {VkHome, 0, 0}},
    {'F', {VkEnd, 0, 0}},
    {'P', {VkF1, 0, 0}},
    {'Q', {VkF1 + 1, 0, 0}},
    {'R', {VkF1 + 2, 0, 0}},
    {'S', {VkF1 + 3, 0, 0}},
    {'E', KeypadMiddle},
    {'Z', {VkTab, SHIFT_PRESSED, '\t'}},
}};
// CSI final only: the Linux console's and PuTTY's keypad 5, and rxvt's
// Shift with the arrows.
constexpr std::array<FinalKey, 5> CsiFinals = {{
    {'G', KeypadMiddle},
    {'a', {VkUp, SHIFT_PRESSED, 0}},
    {'b', {VkDown, SHIFT_PRESSED, 0}},
    {'c', {VkRight, SHIFT_PRESSED, 0}},
    {'d', {VkLeft, SHIFT_PRESSED, 0}},
}};
// SS3 final only: the keypad in application mode, and rxvt's Ctrl with the
// arrows.
constexpr std::array<FinalKey, 21> Ss3Finals = {{
    {'p', {VkNumpad0, 0, '0'}},
    {'q', {VkNumpad0 + 1, 0, '1'}},
    {'r', {VkNumpad0 + 2, 0, '2'}},
    {'s', {VkNumpad0 + 3, 0, '3'}},
    {'t', {VkNumpad0 + 4, 0, '4'}},
    {'u', KeypadMiddle},
    {'v', {VkNumpad0 + 6, 0, '6'}},
    {'w', {VkNumpad0 + 7, 0, '7'}},
    {'x', {VkNumpad0 + 8, 0, '8'}},
    {'y', {VkNumpad0 + 9, 0, '9'}},
    {'M', {VkReturn, 0, '\r'}},
    {'j', {VkMultiply, 0, '*'}},
    {'k', {VkAdd, 0, '+'}},
    {'m', {VkSubtract, 0, '-'}},
    {'n', {VkDecimal, 0, '.'}},
    {'o', {VkDivide, 0, '/'}},
    {'X', {VkSpace, 0, ' '}},
    {'a', {VkUp, LEFT_CTRL_PRESSED, 0}},
    {'b', {VkDown, LEFT_CTRL_PRESSED, 0}},
    {'c', {VkRight, LEFT_CTRL_PRESSED, 0}},
    {'d', {VkLeft, LEFT_CTRL_PRESSED, 0}},
}};

template <std::size_t N>
const SequenceKey* FindFinal(const std::array<FinalKey, N>& keys, char final) {
  for (const FinalKey& key : keys) {
    if (key.final == final) return &key.key;
  }
  return nullptr;
}

const SequenceKey* FindNumbered(int number) {
  for (const NumberedKey& key : NumberedKeys) {
    if (key.number == number) return &key.key;
  }
  return nullptr;
}

// A complete sequence that no table knows is still a key someone pressed;
// it reads as Esc.
constexpr SequenceKey UnknownKey = {VkEscape, 0, 0x1B};

DecodedKey SequenceRecord(std::size_t n, const SequenceKey& key, DWORD state) {
  return Key(n, key.vk, key.ascii, key.state | state);
}

// The modifier of a key that carries one: the second number, or, where
// there is only one, that one (SS3 2 P).
DWORD ModifiersOf(const SequenceParameters& parameters) {
  return ModifierState(parameters[parameters.separators == 0 ? 0 : 1]);
}

// A numbered key, ended by ~ or one of rxvt's endings.
DecodedKey NumberedSequence(std::size_t n, int number, DWORD state, DWORD extra) {
  const SequenceKey* key = FindNumbered(number);
  return SequenceRecord(n, key != nullptr ? *key : UnknownKey, state | extra);
}

// CSI (ESC [) parameters final. `start` is the index after the '['; `prefix` bytes
// (an Alt's ESC) come before `bytes` and count towards the length limit.
DecodedKey Csi(std::string_view bytes, std::size_t start, bool final, DWORD extra,
               std::size_t prefix) {
  // The introducer alone: Alt with [ where Alt sends ESC.
  if (start >= bytes.size()) {
    return final ? Key(start, 0xDB, '[', extra | LEFT_ALT_PRESSED) : Need();
  }
  // The Linux console's F1 to F5: CSI [ A to E.
  if (bytes[start] == '[') {
    if (start + 1 >= bytes.size()) return final ? Drop(bytes.size()) : Need();
    const auto letter = static_cast<unsigned char>(bytes[start + 1]);
    if (letter < 0x20 || letter > 0x7E) return Drop(start + 1);  // a key of its own
    if (letter >= 'A' && letter <= 'E') {
      return Key(start + 2, static_cast<WORD>(VkF1 + letter - 'A'), 0, extra);
    }
    return SequenceRecord(start + 2, UnknownKey, extra);
  }
  SequenceParameters parameters;
  bool privateMarker = false;
  bool subParameters = false;
  for (std::size_t i = start; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (i + prefix >= MaxSequence) return Cut(i, SequenceRest::Csi);
    if (SequenceParameters::Takes(c)) {
      parameters.Add(c);
    } else if (c == ':') {
      subParameters = true;  // keys in forms no table here knows
    } else if (c >= 0x3C && c <= 0x3F) {
      privateMarker = true;  // replies and mouse reports, never a key
    } else if (c == '$' && parameters.digits) {
      // rxvt's Shift with a numbered key: CSI 2 $.
      return NumberedSequence(i + 1, parameters[0], SHIFT_PRESSED, extra);
    } else if (c >= 0x20 && c <= 0x2F) {
      privateMarker = true;  // intermediates: nothing a key sends
    } else if (c >= 0x40 && c <= 0x7E) {
      const std::size_t used = i + 1;
      if (c == 'M' && i == start) {
        // An X10 mouse report carries three raw bytes after the M.
        if (bytes.size() < used + 3) return final ? Drop(bytes.size()) : Need();
        return Drop(used + 3);
      }
      if (privateMarker) return Drop(used);
      if (subParameters) return SequenceRecord(used, UnknownKey, extra);
      if (c == 'I' || c == 'O') {
        INPUT_RECORD focus{};
        focus.EventType = FOCUS_EVENT;
        focus.Event.FocusEvent.bSetFocus = c == 'I' ? TRUE : FALSE;
        return DecodedKey{used, true, focus};
      }
      const DWORD modifiers = parameters.separators >= 1 ? ModifierState(parameters[1]) : 0;
      if (c == '~' || c == '^' || c == '@') {
        // The bracketed paste markers say a paste comes; they are no key.
        if (c == '~' && (parameters[0] == 200 || parameters[0] == 201)) return Drop(used);
        // rxvt's Ctrl, and Ctrl with Shift, with a numbered key.
        const DWORD state = c == '^'   ? LEFT_CTRL_PRESSED
                            : c == '@' ? LEFT_CTRL_PRESSED | SHIFT_PRESSED
                                       : modifiers;
        return NumberedSequence(used, parameters[0], state, extra);
      }
      // CSI row ; column R is a position report, an answer to a question
      // another program asked, which no key sends.
      if (c == 'R' && parameters.digits && parameters[0] > 1) return Drop(used);
      const SequenceKey* key = FindFinal(CommonFinals, static_cast<char>(c));
      if (key == nullptr) key = FindFinal(CsiFinals, static_cast<char>(c));
      return SequenceRecord(used, key != nullptr ? *key : UnknownKey, extra | modifiers);
    } else {
      return Drop(i);  // a control byte cuts the sequence short; it is a key of its own
    }
  }
  return final ? Drop(bytes.size()) : Need();
}

// SS3 (ESC O) parameters final: F1 to F4, the arrows and the keypad. A modifier
// comes as SS3 modifier final or, as terminals built on some versions of
// VTE send F1 to F4, SS3 1 ; modifier final, as in CSI 1 ; modifier P.
DecodedKey Ss3(std::string_view bytes, bool final, DWORD extra, std::size_t prefix) {
  SequenceParameters parameters;
  bool unknownParameter = false;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (i + prefix >= MaxSequence) return Cut(i, SequenceRest::Ss3);
    if (SequenceParameters::Takes(c)) {
      parameters.Add(c);
    } else if (c >= 0x3A && c <= 0x3F) {
      unknownParameter = true;
    } else if (c >= 0x20 && c <= 0x7E) {
      const SequenceKey* key = nullptr;
      if (!unknownParameter) {
        key = FindFinal(CommonFinals, static_cast<char>(c));
        if (key == nullptr) key = FindFinal(Ss3Finals, static_cast<char>(c));
      }
      return SequenceRecord(i + 1, key != nullptr ? *key : UnknownKey,
                            extra | ModifiersOf(parameters));
    } else {
      return Drop(i);  // cut short by a key of its own
    }
  }
  return final ? Drop(bytes.size()) : Need();
}

// How many bytes of `bytes` belong to the rest of a cut sequence, and
// whether its final byte is among them.
struct RestOfSequence {
  std::size_t length;
  bool ended;
};
RestOfSequence MeasureRest(std::string_view bytes, SequenceRest rest) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const bool parameter = c >= 0x30 && c <= 0x3F;
    const bool intermediate = c >= 0x20 && c <= 0x2F;
    if (parameter || (intermediate && rest == SequenceRest::Csi)) continue;
    if (c >= 0x20 && c <= 0x7E) return {i + 1, true};  // the final byte
    return {i, true};                                  // a key of its own ends it early
  }
  return {bytes.size(), false};
}

DecodedKey WithPrefix(DecodedKey key, std::size_t prefix) {
  if (key.consumed != 0) key.consumed += prefix;
  return key;
}

}  // namespace

INPUT_RECORD KeyDownRecord(WORD virtualKey, char ascii, DWORD controlState) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.uChar.AsciiChar = ascii;
  record.Event.KeyEvent.dwControlKeyState = controlState;
  return record;
}

DecodedKey DecodeKey(std::string_view bytes, bool final, const TerminalCharset& charset) {
  if (bytes.empty()) return Need();
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first >= 0x80) return HighKey(bytes, final, charset, 0);
  if (first != 0x1B) return SingleByteKey(first, 0);

  if (bytes.size() == 1) return final ? SingleByteKey(0x1B, 0) : Need();
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second == '[') return Csi(bytes, 2, final, 0, 0);
  if (second == 'O') {
    if (bytes.size() == 2 && final) return Key(2, 0x4F, 'O', LEFT_ALT_PRESSED | SHIFT_PRESSED);
    return Ss3(bytes, final, 0, 0);
  }
  // Alt held down: the terminal sends ESC before the key.
  if (second == 0x1B) {
    if (bytes.size() == 2) return final ? Key(2, VkEscape, 0x1B, LEFT_ALT_PRESSED) : Need();
    const auto third = static_cast<unsigned char>(bytes[2]);
    if (third == '[') {
      return WithPrefix(Csi(bytes.substr(1), 2, final, LEFT_ALT_PRESSED, 1), 1);
    }
    if (third == 'O') {
      return WithPrefix(Ss3(bytes.substr(1), final, LEFT_ALT_PRESSED, 1), 1);
    }
    return Key(2, VkEscape, 0x1B, LEFT_ALT_PRESSED);
  }
  if (second >= 0x80) {
    return WithPrefix(HighKey(bytes.substr(1), final, charset, LEFT_ALT_PRESSED), 1);
  }
  return WithPrefix(SingleByteKey(second, LEFT_ALT_PRESSED), 1);
}

DecodedKey KeyDecoder::Next(std::string_view bytes, bool final, const TerminalCharset& charset) {
  if (rest_ != SequenceRest::None) {
    const RestOfSequence rest = MeasureRest(bytes, rest_);
    // After the wait, nothing more of it is coming.
    if (rest.ended || final) rest_ = SequenceRest::None;
    if (rest.length > 0) return Drop(rest.length);
    if (rest_ != SequenceRest::None) return Need();
  }
  DecodedKey key = DecodeKey(bytes, final, charset);
  rest_ = key.rest;
  return key;
}

}  // namespace console
