# Install rules and the packages CPack makes from them (scripts/release):
# on Linux velkox_<version>_amd64.deb and velkox-<version>-linux-x86_64.tar.gz,
# for Windows VelkoX-<version>-win64.zip.

# The date the manual pages carry; the Debian changelog names the same day.
set(VELKOX_MAN_DATE "2026-12-13")

set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the VelkoX authors")
set(CPACK_PACKAGE_CONTACT "the VelkoX authors <velkox@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # No link time in the program's header: the same sources give the same
  # bytes, so the zip's program can be matched with the one the tests ran.
  # Stripped by the linker: strip afterwards would stamp the time again.
  target_link_options(VelkoX PRIVATE -Wl,--no-insert-timestamp -s)
  set(CPACK_STRIP_FILES OFF)

  # One folder's worth: the program, the licence and the player's guide, at
  # the top of the zip so that Explorer's "Extract All" gives one folder.
  install(TARGETS VelkoX RUNTIME DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES "packaging/windows/お読みください.txt" DESTINATION .)

  set(CPACK_PACKAGE_NAME VelkoX)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME "VelkoX-${PROJECT_VERSION}-win64")
  else()
    set(CPACK_PACKAGE_FILE_NAME "VelkoX-${PROJECT_VERSION}-win32")
  endif()
else()
  # The manual pages, configured and compressed as Debian wants them (-n: no
  # name or time stamp in the header, so every build gives the same bytes).
  find_program(VELKOX_GZIP gzip REQUIRED)
  configure_file(packaging/man/velkox.1.in man/velkox.1 @ONLY)
  configure_file(packaging/man/velkox.ja.1.in man/velkox.ja.1 @ONLY)
  configure_file(packaging/debian/changelog doc/changelog COPYONLY)
  set(compressed)
  foreach(file man/velkox.1 man/velkox.ja.1 doc/changelog)
    add_custom_command(
      OUTPUT ${file}.gz
      COMMAND ${VELKOX_GZIP} -9nkf ${file}
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${file}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      VERBATIM)
    list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz)
  endforeach()
  add_custom_target(velkox_docs ALL DEPENDS ${compressed})

  install(TARGETS velkox RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/velkox.1.gz DESTINATION share/man/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/velkox.ja.1.gz DESTINATION share/man/ja/man1
          RENAME velkox.1.gz)
  install(FILES README.md LICENSE packaging/debian/copyright
                ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
          DESTINATION share/doc/velkox)
  install(FILES packaging/debian/lintian-overrides
          DESTINATION share/lintian/overrides RENAME velkox)

  # The program, its pages and docs; the desktop dialogs (component
  # "desktop") are not packaged yet.
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
  set(CPACK_PACKAGE_NAME velkox)
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME "velkox-${PROJECT_VERSION}-linux-x86_64")
  # The tarball: one top folder holding bin/, share/man/ and share/doc/.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "patches a game's save file in a Wine or Proton prefix\n"
    "velkox reads where the game keeps its save from the registry of the Wine\n"
    "or Proton prefix the game runs in, or lets the player pick the file, and\n"
    "fills the bytes 0x48 to 0xDF of Velko00.sav with 0xFF. The save is\n"
    "replaced safely: the new content is written to a temporary file, flushed\n"
    "to disk and renamed over the old one.")
endif()

include(CPack)
