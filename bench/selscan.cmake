add_executable(bench_selscan ${CMAKE_CURRENT_LIST_DIR}/selscan.cpp)
find_package(SQLite3 REQUIRED)
target_link_libraries(bench_selscan PRIVATE nolk32 mkset_lib fylo2 fundo2 SQLite::SQLite3 benchmark::benchmark)
