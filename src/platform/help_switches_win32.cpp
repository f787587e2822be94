#include "platform/help_switches.h"

#include <array>

namespace platform {

std::span<const std::string_view> HelpSwitches() {
  // A Windows user asks with /? as well.
  static constexpr std::array<std::string_view, 2> Switches = {"--help", "/?"};
  return Switches;
}

}  // namespace platform
