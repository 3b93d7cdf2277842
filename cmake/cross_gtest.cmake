# GoogleTest for a cross build: Debian's packaged sources (package
# googletest) compiled with the cross compiler, since no prebuilt library
# exists for the target.
set(VELKOX_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources to build for the target")
if(NOT EXISTS "${VELKOX_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources at ${VELKOX_GTEST_SOURCE_DIR}; "
                      "install the googletest package")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
add_subdirectory("${VELKOX_GTEST_SOURCE_DIR}"
                 "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
# Its headers as system headers, which our warnings-as-errors do not judge
# (what add_subdirectory's SYSTEM does from CMake 3.25 on).
foreach(target gtest gtest_main)
  get_target_property(include_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set_property(TARGET ${target} APPEND PROPERTY
               INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${include_dirs})
endforeach()

# Test programs run under an emulator without the compiler's runtime DLLs
# beside them: link those in.
foreach(target gtest gtest_main)
  target_link_libraries(${target} INTERFACE velkox_static_runtime)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()

# GCC 12 at -O3 (the Release build) warns "may be used uninitialized" about
# tables of test cases that hold vectors, wrongly. Included from
# tests/CMakeLists.txt, this reaches the test programs only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND
   CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-maybe-uninitialized)
endif()

# List the tests when ctest runs, not after each link: a build then needs no
# Wine, and the i686 build links on machines without 32-bit Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
