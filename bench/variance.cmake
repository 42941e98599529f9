add_executable(bench_variance ${CMAKE_CURRENT_LIST_DIR}/bench_variance.cpp)
target_link_libraries(bench_variance PRIVATE tabctl nolk32 mkset_lib automation prompt benchmark::benchmark)
