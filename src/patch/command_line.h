// The only arguments korvfix answers: a request for its usage, for its
// version, or for the backup to be put back. Every other argument is ignored, as it always was, so
// that a file dropped onto the program on Windows still just runs the patch.
#pragma once

#include <string>
#include <string_view>

namespace patch {

enum class Request { Run, Help, Version, Restore };

// The first argument that asks for something; Run when none does.
Request RequestIn(int argc, const char* const* argv);

// What the request prints on standard output, line ends included; nothing
// for the two that run on the console.
std::string Answer(Request request);

}  // namespace patch
