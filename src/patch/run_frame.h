// What every run on the console shows around its own work: the banner and
// the plea to read the documentation before it, the prompt and the wait for
// one key after. The patch run and the restore both run in it, so that they
// look and end alike.
#pragma once

#include <string_view>

namespace patch {

constexpr std::string_view BannerMessage =
    "|16|08\xFE"
    " |03Zorwick's Korvane |111.03s |03for |11Grendhall 1.11l + NT patch/1.11m+ |03Executable "
    "Fixer|08!";
constexpr std::string_view ReadDocsMessage =
    "  |15PLEASE READ THE DOCUMENTATION IF YOU HAVE ANY PROBLEMS!";
constexpr std::string_view PressAnyKeyMessage = "|08<|11press any key to exit|08>|07";

// One line end on the standard output.
void BlankLine();

// Shows the banner, does `work` (which leaves its outcome in rtl::ExitCode,
// interrupted until then: ListenForBreaks set it), shows the prompt and
// waits for a key, where there is a console to read one from; the caller
// halts.
void RunFramed(void (*work)());

}  // namespace patch
