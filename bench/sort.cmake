add_executable(bench_sort ${CMAKE_CURRENT_LIST_DIR}/sort.cpp)
target_link_libraries(bench_sort PRIVATE ordna2 fylo2 fundo2 benchmark::benchmark)
