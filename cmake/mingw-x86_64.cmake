# The 64-bit twin of the release, tested under Wine beside it.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVFIX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
