// The console's code page, 437: its glyphs in UTF-8, the byte of a
// character, and plain ASCII stand-ins for terminals that lack a glyph.
#pragma once

#include <optional>
#include <string_view>

namespace console {

// The UTF-8 text of the glyph that code page 437 shows for `byte`. Control
// bytes have glyphs too (0x1B is an arrow), so nothing here controls a terminal.
std::string_view Cp437Glyph(unsigned char byte);

// The byte above 0x7F that stands for one UTF-8 character, if it has one.
std::optional<unsigned char> Cp437Byte(std::string_view utf8Character);

// A printable ASCII character that reads like the glyph of `byte` (a base
// letter for an accented one, + - | for box drawing, # for blocks).
char Cp437StandIn(unsigned char byte);

}  // namespace console
