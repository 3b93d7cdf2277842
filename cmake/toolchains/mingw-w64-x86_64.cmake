# Cross build for Windows (x86_64) with mingw-w64. The posix-threads variant
# of the compiler gives GoogleTest its std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKOX_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${VELKOX_MINGW_TRIPLET}-g++-posix
                                      ${VELKOX_MINGW_TRIPLET}-g++ REQUIRED)
# GoogleTest's project enables C as well.
find_program(CMAKE_C_COMPILER NAMES ${VELKOX_MINGW_TRIPLET}-gcc-posix
                                    ${VELKOX_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELKOX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELKOX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-built tests run under Wine. Debian's `wine` script prefers the 32-bit
# loader and nags when it is missing; a 64-bit program wants wine64 itself.
find_program(VELKOX_WINE NAMES wine64 wine
             PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine NO_CACHE)
if(VELKOX_WINE)
  # In a prefix of the build's own; see wine-run.sh.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      sh "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh"
      "${CMAKE_BINARY_DIR}/wineprefix" ${VELKOX_WINE})
endif()
