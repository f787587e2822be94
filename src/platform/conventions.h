// What the program does the way each platform's users expect, beyond the
// Windows calls: how they ask for usage or the undo, and how its text reads as plain
// text where there is no console to paint it on. One implementation per
// platform.
#pragma once

#include <span>
#include <string_view>

namespace platform {

// The arguments that ask for the usage text.
std::span<const std::string_view> HelpSwitches();
// The arguments that ask for the backup to be put back.
std::span<const std::string_view> RestoreSwitches();

// Whether switches are matched without regard to case, as Windows users
// type them.
bool SwitchesIgnoreCase();

// Whether an argument reads as a switch, so that one that is none of ours is
// refused rather than ignored as a path: one that starts with -; on Windows
// one that starts with / and a letter or ?, which no path does; elsewhere
// the Windows spellings of ours.
bool LooksLikeASwitch(std::string_view argument);

// The switches as the usage text spells them: its first line's list, and
// its lines on each, the refused and the ignored arguments last.
std::string_view UsageSwitches();
std::string_view SwitchLines();

// The line end of plain text.
std::string_view PlainLineEnd();

// What a code-page-437 byte of the console's text becomes in plain text:
// never a control.
std::string_view PlainGlyph(unsigned char byte);

}  // namespace platform
