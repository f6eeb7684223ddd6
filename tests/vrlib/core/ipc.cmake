# Shared memory, semaphores, locks and barriers.
zozo_add_gtest(ipc_arena_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_arena_test.cpp LIBS zozo)
zozo_add_gtest(ipc_malloc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_malloc_test.cpp LIBS zozo)
zozo_add_gtest(ipc_sema_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_sema_test.cpp LIBS zozo LABELS threaded)
zozo_add_gtest(ipc_barrier_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_barrier_test.cpp LIBS zozo LABELS threaded)
zozo_add_gtest(ipc_rwlock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_rwlock_test.cpp LIBS zozo LABELS threaded)
zozo_add_gtest(ipc_leftover_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_leftover_test.cpp LIBS zozo zozotestsupport)
