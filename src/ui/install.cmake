# What `cmake --install` puts where a desktop finds it: the program, its menu entry and its
# icon. Included by src/ui/CMakeLists.txt after the ostavel target is defined.
include(GNUInstallDirs)

install(TARGETS ostavel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../../data/ostavel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/ostavel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
