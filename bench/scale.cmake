add_executable(bench_scale ${CMAKE_CURRENT_LIST_DIR}/scale.cpp)
target_link_libraries(bench_scale PRIVATE tabctl nolk32 mkset_lib automation prompt SQLite::SQLite3 benchmark::benchmark)
