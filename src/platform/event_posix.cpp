/*
 * Emulates manual-reset events with one nonblocking pipe per event, kept in a fixed array of four
 * slots. Create fills the next slot and publishes the new count with a release store. Find accepts
 * an index only below the count it loads with acquire, so another thread sees both descriptors of
 * the slot. Set writes a single byte, only on the first call, which leaves the read end readable
 * for good for ReadableWhenSet's poll.
 */
#include "platform/event_posix.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "win/handles_posix.h"
#include "win/last_error_posix.h"

namespace platform::events {
namespace {

// A pipe: a byte in it is the event's set state, and it is never drained.
struct Event {
  std::atomic<int> read{-1};
  std::atomic<int> write{-1};
  std::atomic<bool> set{false};
};

// Few are ever made (the halt's).
std::array<Event, 4> made;
std::atomic<std::size_t> count{0};

Event* Find(HANDLE handle) {
  const std::intptr_t index = win::posix::EventIndex(handle);
  if (index < 0 || static_cast<std::size_t>(index) >= count.load(std::memory_order_acquire)) {
    return nullptr;
  }
  return &made[static_cast<std::size_t>(index)];
}

}  // namespace

HANDLE Create(bool initiallySet) {
  // A relaxed load is enough, since the header allows only one thread at a time to create.
  const std::size_t index = count.load(std::memory_order_relaxed);
  int ends[2];
  // The fifth Create, or a failed pipe, fails with ERROR_NOT_ENOUGH_MEMORY and returns nullptr.
  if (index >= made.size() || ::pipe(ends) != 0) {
    win::posix::FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  for (const int end : ends) {
    ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(end, F_SETFL, O_NONBLOCK);
  }
  made[index].read.store(ends[0]);
  made[index].write.store(ends[1]);
  count.store(index + 1, std::memory_order_release);
  const HANDLE handle = win::posix::EventHandle(index);
  if (initiallySet) Set(handle);
  return handle;
}

BOOL Set(HANDLE handle) {
  Event* event = Find(handle);
  if (event == nullptr) return win::posix::FailWith(ERROR_INVALID_HANDLE);
  // Only the first Set writes, so the pipe holds at most one byte and the write never blocks.
  if (!event->set.exchange(true)) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(event->write.load(), &byte, 1);
  }
  return TRUE;
}

int ReadableWhenSet(HANDLE handle) {
  const Event* event = Find(handle);
  return event != nullptr ? event->read.load() : -1;
}

}  // namespace platform::events
