// What the program does the way each platform's users expect, beyond the
// Windows calls: how they ask for usage or the undo, and how its text reads as plain
// text where there is no console to paint it on. One implementation per
// platform.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The arguments as the player typed them, the program's name first. On
// Windows those the program is given are in the code page, whose best fit
// makes a hyphen or a minus sign the "-" it looks like, so that a copied
// "‐‐restore" would read as --restore: the command line's own characters,
// in UTF-8, keep them apart. Elsewhere, `argv` as it came.
std::vector<std::string> ArgumentsAsTyped(int argc, char** argv);

// The arguments that ask for the usage text.
std::span<const std::string_view> HelpSwitches();
// The arguments that ask for the backup to be put back.
std::span<const std::string_view> RestoreSwitches();

// Whether switches are matched without regard to case, as Windows users
// type them.
bool SwitchesIgnoreCase();

// Whether an argument reads as a switch, so that one that is none of ours is
// refused rather than ignored as a path: one that starts with - or a
// character a - turns into on its way through a word processor or a web
// page (an en or em dash, a minus sign); on Windows one that starts with /
// and a letter or ?, which no path does, and one of our names behind \ or
// //; elsewhere the Windows spellings of ours.
bool LooksLikeASwitch(std::string_view argument);

// The switches as the usage text spells them: its first line's list, and
// its lines on each, the refused and the ignored arguments last.
std::string_view UsageSwitches();
std::string_view SwitchLines();

// What players here do where the system keeps them from a file or a
// folder: lines the patch run shows after its message, each with the step,
// as they would type it, that gets them out.
// korvane.exe is read-only: on Windows its attribute says so; elsewhere its
// permissions, the one way a file that could be copied refuses writing.
std::string_view ReadOnlyWayOut();
// korvane.exe may not be written, though it is not read-only.
std::string_view WriteDeniedWayOut();
// This user may not write in the folder.
std::string_view FolderDeniedWayOut();
// This user may not read korvane.exe.
std::string_view UnreadableWayOut();
// The command that renames a file.
std::string_view RenameCommand();

// The line end of plain text.
std::string_view PlainLineEnd();

// What a code-page-437 byte of the console's text becomes in plain text:
// never a control.
std::string_view PlainGlyph(unsigned char byte);

}  // namespace platform
