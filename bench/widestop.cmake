add_executable(bench_widestop ${CMAKE_CURRENT_LIST_DIR}/widestop.cpp)
target_link_libraries(bench_widestop PRIVATE tabctl nolk32 mkset_lib automation prompt benchmark::benchmark)
target_compile_definitions(bench_widestop PRIVATE NOLK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
