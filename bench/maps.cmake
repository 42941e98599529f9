add_executable(bench_maps ${CMAKE_CURRENT_LIST_DIR}/maps.cpp)
target_link_libraries(bench_maps PRIVATE nolk32 mkset_lib fylo2 benchmark::benchmark)
