add_executable(bench_records ${CMAKE_CURRENT_LIST_DIR}/records.cpp)
target_link_libraries(bench_records PRIVATE nolk32 mkset_lib fylo2 kompak2 benchmark::benchmark)
