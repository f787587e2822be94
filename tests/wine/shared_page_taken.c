// Loaded before a program starts (LD_PRELOAD): takes the address where Wine
// maps the page every Windows program shares with the system, as the heap
// of Wine's own loader now and then does where it starts without its
// preloader.
#define _GNU_SOURCE
#include <sys/mman.h>

__attribute__((constructor)) static void TakeTheSharedPage(void) {
  mmap((void*)0x7ffe0000, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1,
       0);
}
