add_executable(bench_tabctl ${CMAKE_CURRENT_LIST_DIR}/tabctl.cpp)
target_link_libraries(bench_tabctl PRIVATE tabctl nolk32 mkset_lib automation prompt SQLite::SQLite3 benchmark::benchmark)
