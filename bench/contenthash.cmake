add_executable(bench_contenthash ${CMAKE_CURRENT_LIST_DIR}/contenthash.cpp)
target_link_libraries(bench_contenthash PRIVATE fylo2 benchmark::benchmark)
