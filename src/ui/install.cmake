# What `cmake --install` puts where a desktop finds it: the program, its menu entry, its
# icon and its manual page. Included by src/ui/CMakeLists.txt after the ostavel target is
# defined. scripts/package builds the Debian package from these same rules.
include(GNUInstallDirs)

install(TARGETS ostavel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../../data/ostavel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/ostavel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../../data/ostavel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The headless monitor as a system service (see data/ostavel-headless.service.in). Its
# ExecStart names the program where it is installed, so the unit is written at install time,
# straight into its place: `cmake --install --prefix /usr` must not install a unit that starts
# /usr/local/bin/ostavel, and an install through sudo leaves no file of root's in the build.
set(OSTAVEL_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd unit is installed, under the prefix")
install(CODE "
  set(OSTAVEL_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(_unit_dir \"${OSTAVEL_SYSTEMD_UNIT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${_unit_dir}\")
    set(_unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${_unit_dir}\")
  endif()
  set(_unit \"\$ENV{DESTDIR}\${_unit_dir}/ostavel-headless.service\")
  message(STATUS \"Installing: \${_unit}\")
  file(READ \"${CMAKE_CURRENT_LIST_DIR}/../../data/ostavel-headless.service.in\" _template)
  file(CONFIGURE OUTPUT \"\${_unit}\" CONTENT \"\${_template}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_unit}\")
")
