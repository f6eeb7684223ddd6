# Helpers for the test tree.
#
# zozo_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>]
#                [XVFB] [TIMEOUT <seconds>])
#   One GoogleTest executable, registered with CTest as one test. LABELS
#   "threaded" marks tests that also run in the ThreadSanitizer build; XVFB runs
#   it under the Xvfb wrapper (a private X server per test).
#
# zozo_add_script_test(<name> COMMAND <cmd...> [LABELS ...] [TIMEOUT s] [XVFB])
#   A whole-program test: a script or program whose exit status is the verdict.
find_package(GTest REQUIRED)
set(ZOZO_XVFB_RUN ${PROJECT_SOURCE_DIR}/scripts/xvfb-test)

function(zozo_add_gtest name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/vrlib)
  if(T_XVFB)
    add_test(NAME ${name} COMMAND ${ZOZO_XVFB_RUN} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "ZOZO_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZOZO_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

function(zozo_add_script_test name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(T_XVFB)
    add_test(NAME ${name} COMMAND ${ZOZO_XVFB_RUN} ${T_COMMAND})
  else()
    add_test(NAME ${name} COMMAND ${T_COMMAND})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "ZOZO_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZOZO_BINARY_DIR=${PROJECT_BINARY_DIR};ZOZO_SANITIZE=${ZOZO_SANITIZE}")
endfunction()
