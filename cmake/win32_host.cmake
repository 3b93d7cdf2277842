# The Win32 host and the Windows program, cross-built with mingw-w64 or built
# natively with it (MSYS2).
add_library(velkox_host STATIC
  host/win32/win32_errors.cpp
  host/win32/win32_files.cpp
  host/win32/win32_platform.cpp
  host/win32/win32_text.cpp
  host/win32/win32_ui.cpp)
target_link_libraries(velkox_host
  PUBLIC velkox_core
  PRIVATE advapi32 comdlg32 user32 gdi32 kernel32)
# The program's own texts are UTF-8; no TCHAR mapping anywhere.
target_compile_definitions(velkox_host PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX
                           STRICT)

add_executable(VelkoX WIN32 patch/entry_win32.cpp)
set_target_properties(VelkoX PROPERTIES OUTPUT_NAME VelkoX)
target_compile_definitions(VelkoX PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX STRICT)
target_link_libraries(VelkoX PRIVATE velkox_host advapi32 comdlg32 user32
                      gdi32 kernel32)
# One file to copy: no compiler runtime DLLs beside it.
target_link_options(VelkoX PRIVATE -static -static-libgcc -static-libstdc++)
# Its manifest, icon and version resource.
include(${PROJECT_SOURCE_DIR}/host/win32/resources/resources.cmake)
