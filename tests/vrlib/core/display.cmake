# Display side of the runtime: X windows and input, frame loop, display data.
zozo_add_gtest(xwindow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xwindow_test.cpp LIBS zozo X11 Xtst GL XVFB)

add_executable(display_child ${CMAKE_CURRENT_LIST_DIR}/display_child.cpp)
target_link_libraries(display_child PRIVATE zozo zozotestsupport X11 Xtst GL)
target_include_directories(display_child PRIVATE ${PROJECT_SOURCE_DIR}/vrlib)
zozo_add_gtest(display_loop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_loop_test.cpp LIBS zozotestsupport XVFB TIMEOUT 300
  LABELS threaded)
target_include_directories(display_loop_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(display_loop_test display_child)
zozo_add_gtest(display_image_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_image_test.cpp LIBS zozotestsupport XVFB TIMEOUT 600
  LABELS threaded)
target_include_directories(display_image_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(display_image_test display_child)
