// Lists `callback` in the image's TLS directory: the loader runs it as the
// image loads, before the C runtime's start-up and main, in the order of
// the sections' names (".CRT$XL" and a letter or more; the C runtime's and
// the threads library's own come before Y). Kept although nothing refers
// to it.
#pragma once

#include <windows.h>

#if defined(_MSC_VER)
#if defined(_M_IX86)
#pragma comment(linker, "/INCLUDE:__tls_used")
#define KORVFIX_LINKER_SYMBOL(name) "_" #name
#else
#pragma comment(linker, "/INCLUDE:_tls_used")
#define KORVFIX_LINKER_SYMBOL(name) #name
#endif
#define KORVFIX_AT_LOAD(where, name, callback)                                                  \
  __pragma(section(where, long, read))                                                          \
      __pragma(comment(linker, "/INCLUDE:" KORVFIX_LINKER_SYMBOL(name))) extern "C" __declspec( \
          allocate(where)) const PIMAGE_TLS_CALLBACK name = callback
#else
#define KORVFIX_AT_LOAD(where, name, callback) \
  extern "C" __attribute__((section(where), used)) const PIMAGE_TLS_CALLBACK name = callback
#endif
