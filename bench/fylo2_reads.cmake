add_executable(bench_fylo2_reads ${CMAKE_CURRENT_LIST_DIR}/fylo2_reads.cpp)
target_link_libraries(bench_fylo2_reads PRIVATE fylo2 benchmark::benchmark)
