# What every target of the project builds with: the include root (the
# project's own headers, given to its targets only), warnings (as errors
# when asked for), and the sanitizers or the fuzzer's instrumentation when
# asked for.
option(VELKOX_WERROR "Treat compiler warnings as errors (developer presets and CI)" OFF)

# The warnings, for C and C++ alike (the dialogs' module is C); the last
# three exist only for C++.
add_library(velkox_warnings INTERFACE)
target_compile_options(velkox_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wformat=2 -Wnull-dereference -Wcast-qual
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
  # GCC's own, in C and C++.
  $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wduplicated-cond>
  $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wlogical-op>
  $<$<COMPILE_LANG_AND_ID:C,GNU>:-Wduplicated-cond>
  $<$<COMPILE_LANG_AND_ID:C,GNU>:-Wlogical-op>
  # GCC 12 reports false -Wrestrict hits inside std::string at -O3.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(VELKOX_WERROR)
  target_compile_options(velkox_warnings INTERFACE -Werror)
endif()

# The sanitizers, for every target of the project that runs in the tests.
add_library(velkox_sanitizers INTERFACE)
if(VELKOX_SANITIZE OR VELKOX_FUZZ)
  target_compile_options(velkox_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(velkox_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

add_library(velkox_options INTERFACE)
target_include_directories(velkox_options INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(velkox_options INTERFACE velkox_warnings velkox_sanitizers)
if(VELKOX_FUZZ)
  target_compile_options(velkox_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# A program that carries its compiler's runtime: on Windows one file to
# copy, with no runtime DLLs beside it; on Linux a faster start, without
# loading the shared C++ runtime (not under the sanitizers, which need it).
add_library(velkox_static_runtime INTERFACE)
if(WIN32)
  target_link_options(velkox_static_runtime INTERFACE
    -static -static-libgcc -static-libstdc++)
elseif(NOT VELKOX_SANITIZE AND NOT VELKOX_FUZZ)
  target_link_options(velkox_static_runtime INTERFACE
    -static-libstdc++ -static-libgcc)
endif()
