# Compiler options shared by every target: warnings (as errors when asked
# for), and the sanitizers when asked for.
option(VELKOX_WERROR "Treat compiler warnings as errors (developer presets and CI)" OFF)

add_library(velkox_options INTERFACE)
target_compile_options(velkox_options INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
  # GCC 12 reports false -Wrestrict hits inside std::string at -O3.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(VELKOX_WERROR)
  target_compile_options(velkox_options INTERFACE -Werror)
endif()

if(VELKOX_SANITIZE)
  target_compile_options(velkox_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(velkox_options INTERFACE -fsanitize=address,undefined)
endif()
