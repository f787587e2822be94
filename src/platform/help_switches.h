// The arguments that ask a program for its usage, as users of each platform
// type them. One implementation per platform.
#pragma once

#include <span>
#include <string_view>

namespace platform {

std::span<const std::string_view> HelpSwitches();

}  // namespace platform
