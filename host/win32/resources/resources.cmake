# VelkoX.exe's manifest, icon and version resource, compiled by windres.
enable_language(RC)
set(VELKOX_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/velkox.manifest")
set(VELKOX_ICON "${CMAKE_CURRENT_LIST_DIR}/velkox.ico")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velkox.manifest.in ${VELKOX_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velkox.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/velkox.rc @ONLY)
target_sources(VelkoX PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/velkox.rc)
# windres sees only the .rc: rebuild it when what it pulls in changes.
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/velkox.rc PROPERTIES
  OBJECT_DEPENDS "${VELKOX_MANIFEST};${VELKOX_ICON}")
