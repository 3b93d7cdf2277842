# Cross build for Windows (x86_64) with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELKOX_MINGW_TRIPLET x86_64-w64-mingw32)

# Cross-built tests run under Wine. Debian's `wine` script prefers the 32-bit
# loader and nags when it is missing; a 64-bit program wants wine64 itself.
find_program(VELKOX_WINE NAMES wine64 wine
             PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine NO_CACHE)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
