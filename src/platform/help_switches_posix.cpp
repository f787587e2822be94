/*
 * On Linux and macOS a user asks for usage only with --help.
 */
#include "platform/help_switches.h"

#include <array>

namespace platform {

std::span<const std::string_view> HelpSwitches() {
  static constexpr std::array<std::string_view, 1> Switches = {"--help"};
  return Switches;
}

}  // namespace platform
