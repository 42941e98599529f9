add_executable(bench_btree ${CMAKE_CURRENT_LIST_DIR}/btree.cpp)
target_link_libraries(bench_btree PRIVATE arbo2 benchmark::benchmark)
