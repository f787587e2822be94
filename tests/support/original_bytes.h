// A stand-in for the game's file as it ships, for the tests of the runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "patch/target.h"

namespace testing_support {

// `size` bytes of a pattern of their own: the original, at the patch's size
// unless told.
inline std::string Original(std::int64_t size = patch::ExpectedSize) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

}  // namespace testing_support
