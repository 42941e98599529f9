add_executable(bench_onepass ${CMAKE_CURRENT_LIST_DIR}/onepass.cpp)
target_link_libraries(bench_onepass PRIVATE tabctl nolk32 mkset_lib automation prompt SQLite::SQLite3 benchmark::benchmark)
