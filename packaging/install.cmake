# What a release installs, and the packages CPack makes of it: a zip for
# Windows, a Debian package and a tarball for Linux. scripts/package builds
# them into dist/.

set(CPACK_PACKAGE_NAME korvfix)
set(CPACK_PACKAGE_VENDOR "The korvfix project")
set(CPACK_PACKAGE_CONTACT "The korvfix project <maintainers@korvfix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Backs up and patches korvane.exe in place")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS korvfix RUNTIME DESTINATION .)
  # The README as a text file Notepad opens as it should.
  file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "korvfix-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Compressed as Debian wants them: at the highest level, with no name or
  # time inside.
  set(compressed ${CMAKE_BINARY_DIR}/packaging)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${compressed}/changelog @ONLY)
  foreach(file korvfix.1 changelog)
    if(file STREQUAL "korvfix.1")
      set(source ${CMAKE_SOURCE_DIR}/packaging/korvfix.1)
    else()
      set(source ${compressed}/changelog)
    endif()
    add_custom_command(OUTPUT ${compressed}/${file}.gz
      COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${compressed}/${file}.gz
      DEPENDS ${source} VERBATIM)
    list(APPEND compressed_files ${compressed}/${file}.gz)
  endforeach()
  add_custom_target(korvfix_documents ALL DEPENDS ${compressed_files})

  install(TARGETS korvfix RUNTIME DESTINATION bin)
  install(FILES ${compressed}/korvfix.1.gz DESTINATION share/man/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
                ${compressed}/changelog.gz
          DESTINATION share/doc/korvfix)

  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_FILE_NAME "korvfix-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The long description, in lines as a Debian package shows them.
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Run in the folder that holds korvane.exe, korvfix copies it to"
    "korvane.exe.old, checks its size, overwrites two short byte ranges, says in"
    "colour how that went and waits for a key. The backup is whole or absent, and"
    "an existing one is never replaced. It answers --help and --version, and"
    "--restore puts the backup back; any other argument that starts with - is"
    "refused, and every other argument is ignored.")
endif()

include(CPack)
