# Compiler options shared by every target: warnings as errors, and the
# sanitizers when asked for.
add_library(velkox_options INTERFACE)
target_compile_options(velkox_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wconversion -Wsign-conversion -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
  # GCC 12 reports false -Wrestrict hits inside std::string at -O3.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

if(VELKOX_SANITIZE)
  target_compile_options(velkox_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(velkox_options INTERFACE -fsanitize=address,undefined)
endif()
