add_executable(bench_cores ${CMAKE_CURRENT_LIST_DIR}/cores.cpp)
target_link_libraries(bench_cores PRIVATE tabctl nolk32 mkset_lib automation prompt benchmark::benchmark)
