# The display each pipe opens, in a runtime life of its own.
add_executable(frames_child ${CMAKE_CURRENT_LIST_DIR}/frames_child.cpp)
target_link_libraries(frames_child PRIVATE zozo zozotestsupport)
zozo_add_gtest(display_string_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_string_test.cpp
  LIBS zozotestsupport TIMEOUT 120 LABELS threaded)
target_compile_definitions(display_string_test PRIVATE ZOZO_CHILD_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(display_string_test frames_child)
