// The handles of the Linux and macOS side are numbers of its own, in ranges
// that never meet: a file descriptor plus one (so that descriptor -1 is the
// null handle and INVALID_HANDLE_VALUE matches none), the console's two,
// and the events.
#pragma once

#include <cstdint>

#include "win/win_api.h"

namespace win::posix {

inline constexpr std::intptr_t ConsoleHandles = 0x10000000;
inline constexpr std::intptr_t EventHandles = 0x20000000;

inline HANDLE HandleFromFd(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd) + 1);
}

// -1 for a handle that is no descriptor's.
inline int FdFromHandle(HANDLE handle) {
  const std::intptr_t value = reinterpret_cast<std::intptr_t>(handle) - 1;
  return value < 0 || value >= ConsoleHandles - 1 ? -1 : static_cast<int>(value);
}

inline HANDLE ConsoleInputHandle() {
  return reinterpret_cast<HANDLE>(ConsoleHandles + 1);
}

inline HANDLE ConsoleOutputHandle() {
  return reinterpret_cast<HANDLE>(ConsoleHandles + 2);
}

inline HANDLE EventHandle(std::size_t index) {
  return reinterpret_cast<HANDLE>(EventHandles + 1 + static_cast<std::intptr_t>(index));
}

// -1 for a handle that is no event's.
inline std::intptr_t EventIndex(HANDLE handle) {
  const std::intptr_t index = reinterpret_cast<std::intptr_t>(handle) - EventHandles - 1;
  return index < 0 || index >= EventHandles ? -1 : index;
}

}  // namespace win::posix
