# What every target of the project builds with: warnings (as errors when
# asked for), and the sanitizers or the fuzzer's instrumentation when asked
# for; and how a library target shows its headers.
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

# No include folder of the whole tree: each library target gives its users
# its own rooms' headers only (velkox_room_headers), so that an include across
# a room's wall fails to build instead of waiting for a review to catch it.
add_library(velkox_options INTERFACE)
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

# The headers of the rooms (folders of the tree, not their subfolders) that
# `target` is made of, as every file includes them ("host/posix/fd.hpp"),
# linked into a folder of the target's own in the build tree, which the
# target and whoever links it include from. The sources stay where they are;
# a header added or removed reconfigures the build (CONFIGURE_DEPENDS).
function(velkox_room_headers target)
  set(shown ${PROJECT_BINARY_DIR}/rooms/${target})
  file(REMOVE_RECURSE ${shown})
  foreach(room IN LISTS ARGN)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${room}/*.hpp ${PROJECT_SOURCE_DIR}/${room}/*.h)
    if(NOT headers)
      message(FATAL_ERROR "velkox_room_headers: ${room} holds no header")
    endif()
    file(MAKE_DIRECTORY ${shown}/${room})
    foreach(header IN LISTS headers)
      # A copy where the file system takes no links (a Windows build).
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${shown}/${header}
           SYMBOLIC COPY_ON_ERROR)
      if(NOT IS_SYMLINK ${shown}/${header})
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
                     CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${header})
      endif()
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${shown})
  else()
    target_include_directories(${target} PUBLIC ${shown})
  endif()
endfunction()
