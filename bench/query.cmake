add_executable(bench_query ${CMAKE_CURRENT_LIST_DIR}/query.cpp)
target_link_libraries(bench_query PRIVATE nolk32 mkset_lib fylo2 fundo2 SQLite::SQLite3 benchmark::benchmark)
