add_executable(bench_means ${CMAKE_CURRENT_LIST_DIR}/means.cpp)
target_link_libraries(bench_means PRIVATE tabctl nolk32 mkset_lib automation prompt benchmark::benchmark)
