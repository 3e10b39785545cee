# Installs the build into a scratch prefix and checks that a desktop finds the program there:
# the binary on the path, the menu entry that starts it, and the icon the entry names.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch folder> -P test_install.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR PREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(binary ${PREFIX}/bin/ostavel)
set(entry ${PREFIX}/share/applications/ostavel.desktop)
set(icon ${PREFIX}/share/icons/hicolor/scalable/apps/ostavel.svg)
foreach(file ${binary} ${entry} ${icon})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}\n${output}")
  endif()
endforeach()
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${binary} RESOLVED_DEPENDENCIES_VAR deps
     UNRESOLVED_DEPENDENCIES_VAR missing)
if(missing)
  message(FATAL_ERROR "the installed binary needs libraries that cannot be found: ${missing}")
endif()

file(READ ${entry} content)
# Each line checked on its own: a list of them would split at the semicolons of Categories.
macro(expect_line line)
  string(FIND "\n${content}\n" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} lacks the line: ${line}")
  endif()
endmacro()
expect_line("[Desktop Entry]")
expect_line("Type=Application")
expect_line("Name=Ostavel")
expect_line("Exec=ostavel")
expect_line("Icon=ostavel")
expect_line("Categories=Network;Monitor;")

file(READ ${icon} svg)
if(NOT svg MATCHES "<svg[^>]*viewBox=")
  message(FATAL_ERROR "${icon} is not a scalable SVG image")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed and found: ${binary}, ${entry}, ${icon}")
