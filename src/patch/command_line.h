// The only arguments korvfix answers: a request for its usage, for its
// version, or for the backup to be put back. An argument that reads as a
// switch but is none of these is refused, so that a mistyped --restore never
// patches; every other argument is ignored, as it always was, so that a file
// dropped onto the program on Windows still just runs the patch.
#pragma once

#include <string>
#include <string_view>

namespace patch {

enum class Request { Run, Help, Version, Restore, Refused };

// Refused where any argument reads as a switch but is none; else the first
// argument that asks for something; Run when none does.
Request RequestIn(int argc, const char* const* argv);

// The first argument that reads as a switch but is none; empty if none.
std::string_view RefusedIn(int argc, const char* const* argv);

// What the request prints on standard output, line ends included; nothing
// for the two that run on the console.
std::string Answer(Request request);

// The line standard error gets for a refused argument.
std::string Refusal(std::string_view argument);

}  // namespace patch
