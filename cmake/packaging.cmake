# Install rules and the packages CPack makes from them (scripts/release):
# on Linux velkox_<version>_amd64.deb, velkox-desktop_<version>_amd64.deb and
# velkox-<version>-linux-x86_64.tar.gz, for Windows VelkoX-<version>-win64.zip.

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

  # Debian names a package's documentation folder after the package, not
  # after the project (GNUInstallDirs' DOCDIR would be doc/VelkoX).
  set(velkox_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/velkox")
  set(velkox_desktop_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/velkox-desktop")
  set(lintian_overrides_dir "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides")

  # Two components, two Debian packages: "program" (velkox, its pages and
  # docs; no GTK) and "desktop" (host/posix/desktop: the GTK dialogs' module,
  # the desktop entry and the icon, and the same copyright and changelog).
  install(TARGETS velkox RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT program)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/velkox.1.gz DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
          COMPONENT program)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/velkox.ja.1.gz DESTINATION "${CMAKE_INSTALL_MANDIR}/ja/man1"
          RENAME velkox.1.gz COMPONENT program)
  install(FILES README.md LICENSE packaging/debian/copyright
                ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
          DESTINATION "${velkox_doc_dir}" COMPONENT program)
  install(FILES packaging/debian/lintian-overrides
          DESTINATION "${lintian_overrides_dir}" RENAME velkox COMPONENT program)
  set(CPACK_COMPONENTS_ALL program)
  if(VELKOX_DESKTOP)
    install(FILES packaging/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
            DESTINATION "${velkox_desktop_doc_dir}" COMPONENT desktop)
    install(FILES packaging/debian/velkox-desktop.lintian-overrides
            DESTINATION "${lintian_overrides_dir}" RENAME velkox-desktop
            COMPONENT desktop)
    list(APPEND CPACK_COMPONENTS_ALL desktop)
  endif()

  set(CPACK_PACKAGE_NAME velkox)
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME "velkox-${PROJECT_VERSION}-linux-x86_64")
  # The tarball: every component in one top folder holding bin/, lib/velkox/
  # and share/.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

  # The .deb: one package per component. velkox recommends velkox-desktop
  # rather than depending on it: a terminal run needs no GTK, and apt, which
  # installs what is recommended, gives a desktop machine the dialogs.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME velkox)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME velkox-desktop)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "velkox (= ${PROJECT_VERSION})")
  if(VELKOX_DESKTOP)
    set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS velkox-desktop)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  string(CONCAT CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "patches a game's save file in a Wine or Proton prefix\n"
    "velkox reads where the game keeps its save from the registry of the Wine\n"
    "or Proton prefix the game runs in, or lets the player pick the file, and\n"
    "fills the bytes 0x48 to 0xDF of Velko00.sav with 0xFF. The save is\n"
    "replaced safely: the new content is written to a temporary file, flushed\n"
    "to disk and renamed over the old one.")
  string(CONCAT CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "desktop dialogs and menu entry for velkox\n"
    "Started from a file manager or the application menu, with no terminal,\n"
    "velkox shows its notices, the file picker and the choice of a Wine prefix\n"
    "as GTK 3 dialogs. This package holds the module velkox loads for them,\n"
    "the desktop entry and the icon.")
endif()

include(CPack)
