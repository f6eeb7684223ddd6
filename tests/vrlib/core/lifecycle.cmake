# Runtime start-up and shutdown, each case in its own child process.
add_executable(lifecycle_child ${CMAKE_CURRENT_LIST_DIR}/lifecycle_child.cpp)
target_link_libraries(lifecycle_child PRIVATE zozo zozotestsupport)
zozo_add_gtest(lifecycle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lifecycle_test.cpp
  LIBS zozotestsupport XVFB TIMEOUT 600 LABELS threaded)
target_compile_definitions(lifecycle_test PRIVATE ZOZO_CHILD_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(lifecycle_test lifecycle_child)
