# Shared memory, semaphores, locks and barriers.
foreach(bench ipc_barrier_bench ipc_sema_bench ipc_arena_bench)
  add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
  target_link_libraries(${bench} PRIVATE benchmark::benchmark benchmark::benchmark_main zozo Threads::Threads)
  target_include_directories(${bench} PRIVATE ${PROJECT_SOURCE_DIR}/vrlib)
endforeach()
