find_package(SQLite3 REQUIRED)
add_executable(bench_index ${CMAKE_CURRENT_LIST_DIR}/index.cpp)
target_link_libraries(bench_index PRIVATE nolk32 mkset_lib fylo2 fundo2 SQLite::SQLite3 benchmark::benchmark)
