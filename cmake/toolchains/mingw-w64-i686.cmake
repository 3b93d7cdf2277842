# Cross build for Windows (i686) with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELKOX_MINGW_TRIPLET i686-w64-mingw32)

# Cross-built tests run under Wine's 32-bit loader (package wine32:i386).
find_program(VELKOX_WINE NAMES wine PATHS /usr/lib/wine NO_CACHE)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
