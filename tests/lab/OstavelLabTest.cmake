# Lab tests: GoogleTest programs that run inside the network lab's monitor namespace
# (scripts/lab; its header comment gives the address plan).
#
#   include(${PROJECT_SOURCE_DIR}/tests/lab/OstavelLabTest.cmake)   # not needed in tests/lab
#   ostavel_add_lab_test(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [NO_RAW] [QT_TEST])
#
# Builds <name> and registers it twice: <name> runs through `scripts/lab exec` (root, with
# CAP_NET_RAW) and <name>_noraw through `scripts/lab exec --no-raw` (without CAP_NET_RAW, so
# the unprivileged ICMP socket path is taken). NO_RAW registers only <name>_noraw, for programs
# that a privileged run would not tell anything more. QT_TEST makes <name> a Qt Test program
# (moc run, Qt Test linked). A test labelled widgets is left out of builds without widgets
# (OSTAVEL_WIDGETS off). Every lab test needs the `lab` fixture
# (lab_up / lab_down build and remove the lab around the run), holds the `lab` resource lock
# and runs with `exec --exclusive` (lab tests never overlap, not even those of CTest runs of
# different developers on one machine), carries the label `lab` besides LABELS, and is skipped (exit 77)
# with the reason where the lab cannot be made (not root, no network namespaces). The
# environment has QT_QPA_PLATFORM=offscreen and LANG=C.UTF-8, and OSTAVEL_LAB_NO_RAW=1 in the
# `_noraw` run.
include_guard(GLOBAL)

set(OSTAVEL_LAB_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/lab)

# The fixture: up once before the first lab test, down after the last. --hold/--release keep the
# lab up while another CTest run on this machine still uses it.
add_test(NAME lab_up COMMAND ${OSTAVEL_LAB_SCRIPT} up --hold)
add_test(NAME lab_down COMMAND ${OSTAVEL_LAB_SCRIPT} down --release)
set_tests_properties(lab_up PROPERTIES FIXTURES_SETUP lab)
set_tests_properties(lab_down PROPERTIES FIXTURES_CLEANUP lab)
set_tests_properties(lab_up lab_down PROPERTIES
  RESOURCE_LOCK lab
  SKIP_RETURN_CODE 77
  LABELS lab
  TIMEOUT 180)

function(ostavel_add_lab_test name)
  cmake_parse_arguments(L "NO_RAW;QT_TEST" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if("widgets" IN_LIST L_LABELS AND NOT OSTAVEL_WIDGETS)
    return()
  endif()
  add_executable(${name} ${L_SOURCES})
  target_link_libraries(${name} PRIVATE ${L_LIBS} GTest::gtest GTest::gtest_main)
  if(L_QT_TEST)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE Qt6::Test)
  endif()

  set(environment QT_QPA_PLATFORM=offscreen LANG=C.UTF-8)
  add_test(NAME ${name}_noraw COMMAND ${OSTAVEL_LAB_SCRIPT} exec --no-raw --exclusive $<TARGET_FILE:${name}>)
  set_tests_properties(${name}_noraw PROPERTIES ENVIRONMENT "${environment};OSTAVEL_LAB_NO_RAW=1")
  set(registered ${name}_noraw)
  if(NOT L_NO_RAW)
    add_test(NAME ${name} COMMAND ${OSTAVEL_LAB_SCRIPT} exec --exclusive $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    list(APPEND registered ${name})
  endif()
  set_tests_properties(${registered} PROPERTIES
    FIXTURES_REQUIRED lab
    RESOURCE_LOCK lab
    SKIP_RETURN_CODE 77
    LABELS "lab;${L_LABELS}"
    TIMEOUT 600)  # may first wait up to 240 s for another run's lab test
endfunction()
