add_executable(bench_select ${CMAKE_CURRENT_LIST_DIR}/select.cpp)
target_link_libraries(bench_select PRIVATE nolk32 mkset_lib fylo2 fundo2 benchmark::benchmark)
