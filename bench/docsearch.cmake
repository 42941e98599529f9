add_executable(bench_docsearch ${CMAKE_CURRENT_LIST_DIR}/docsearch.cpp)
target_link_libraries(bench_docsearch PRIVATE nolk32 mkset_lib fylo2 fundo2 benchmark::benchmark)
