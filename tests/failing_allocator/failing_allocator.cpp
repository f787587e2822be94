// An allocator that refuses, preloaded (LD_PRELOAD) into the program as it
// ships: glibc's own allocator does the work, and the allocation numbered
// KORVFIX_FAIL_ALLOCATION (1 is the first after this library's start-up, on
// any thread) gets null and ENOMEM; with KORVFIX_FAIL_ONWARDS set, so does
// every one after it, as when memory has run out. When it first refuses, it
// says so by creating the file KORVFIX_REFUSED_MARK, so that a test knows
// when a run no longer reaches that allocation. With KORVFIX_FAIL_ONCE_THERE
// naming a file, every allocation once that file exists is refused, so that
// a test can have memory run out at a moment of its choosing.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
long refused = 0;
bool onwards = false;
const char* mark = nullptr;
const char* onceThere = nullptr;

__attribute__((constructor)) void Arm() {
  onceThere = std::getenv("KORVFIX_FAIL_ONCE_THERE");
  const char* which = std::getenv("KORVFIX_FAIL_ALLOCATION");
  mark = std::getenv("KORVFIX_REFUSED_MARK");
  if (which == nullptr || mark == nullptr) return;
  refused = std::strtol(which, nullptr, 10);
  onwards = std::getenv("KORVFIX_FAIL_ONWARDS") != nullptr;
  armed.store(true);
}

// Whether this allocation is the one to refuse.
bool Refuse() {
  if (onceThere != nullptr && ::access(onceThere, F_OK) == 0) {
    errno = ENOMEM;
    return true;
  }
  if (!armed.load(std::memory_order_relaxed)) return false;
  const long number = counted.fetch_add(1) + 1;
  if (number < refused || (number > refused && !onwards)) return false;
  if (number > refused) {
    errno = ENOMEM;
    return true;
  }
  const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  return Refuse() ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  return Refuse() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  return Refuse() ? nullptr : __libc_realloc(block, size);
}

void free(void* block) {
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return Refuse() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  void* const made = memalign(alignment, size);
  if (made == nullptr) return ENOMEM;
  *block = made;
  return 0;
}

}  // extern "C"
