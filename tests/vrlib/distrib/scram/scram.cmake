# The simulated Scramnet block: its header reader, and the block, lock and
# allocator across real processes (scram_child runs one runtime each).
add_executable(scram_child ${CMAKE_CURRENT_LIST_DIR}/scram_child.cpp)
target_link_libraries(scram_child PRIVATE zozo zozotestsupport Threads::Threads)
target_include_directories(scram_child PRIVATE ${PROJECT_SOURCE_DIR}/vrlib)

zozo_add_gtest(scram_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/scram_layout_test.cpp LIBS zozo)
zozo_add_gtest(scram_block_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/scram_block_test.cpp
  LIBS zozotestsupport LABELS threaded TIMEOUT 300)
target_compile_definitions(scram_block_test PRIVATE ZOZO_CHILD_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(scram_block_test scram_child)

# The transport on an application channel, over the cluster tests' helper.
add_executable(scram_channel_node ${CMAKE_CURRENT_LIST_DIR}/scram_channel_node.cpp)
target_link_libraries(scram_channel_node PRIVATE zozo zozotestsupport Threads::Threads)
target_include_directories(scram_channel_node PRIVATE ${PROJECT_SOURCE_DIR}/vrlib)
zozo_add_gtest(scram_channel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/scram_channel_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../cluster_fixture.cpp LIBS zozotestsupport LABELS threaded TIMEOUT 300)
target_include_directories(scram_channel_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
  ${CMAKE_CURRENT_LIST_DIR}/..)
add_dependencies(scram_channel_test scram_channel_node)

# The channel's rings over plain memory; one case runs a writer and two
# readers on threads.
zozo_add_gtest(scram_rings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/scram_rings_test.cpp LIBS zozo
  LABELS threaded)
