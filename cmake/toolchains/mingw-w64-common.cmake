# What the mingw-w64 toolchains share. The including file sets
# CMAKE_SYSTEM_PROCESSOR, VELKOX_MINGW_TRIPLET and VELKOX_WINE (the Wine
# loader for its programs, if any).
set(CMAKE_SYSTEM_NAME Windows)

# The posix-threads variant of the compiler gives GoogleTest its std::thread
# and std::mutex.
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

if(VELKOX_WINE)
  # In a prefix of the build's own; see wine-run.sh.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      sh "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh"
      "${CMAKE_BINARY_DIR}/wineprefix" ${VELKOX_WINE})
endif()
