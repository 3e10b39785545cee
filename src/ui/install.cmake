# What `cmake --install` puts where a desktop finds it: the program, its menu entry and its
# icon. Included by src/ui/CMakeLists.txt after the ostavel target is defined.
include(GNUInstallDirs)

install(TARGETS ostavel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../../data/ostavel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/ostavel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The headless monitor as a system service (see data/ostavel-headless.service.in).
set(OSTAVEL_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd unit is installed, under the prefix")
set(OSTAVEL_INSTALL_FULL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/../../data/ostavel-headless.service.in
               ${CMAKE_CURRENT_BINARY_DIR}/ostavel-headless.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ostavel-headless.service DESTINATION ${OSTAVEL_SYSTEMD_UNIT_DIR})
