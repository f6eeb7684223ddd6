# Channels, pipes, viewport masks and the pipe queries.
zozo_add_gtest(pipes_test SOURCES pipes_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/../config/config_test_util.cpp LIBS zozo)
target_include_directories(pipes_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../config)
