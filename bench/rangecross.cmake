add_executable(bench_rangecross ${CMAKE_CURRENT_LIST_DIR}/rangecross.cpp)
target_link_libraries(bench_rangecross PRIVATE tabctl nolk32 mkset_lib automation prompt benchmark::benchmark)
target_compile_definitions(bench_rangecross PRIVATE
                           NOLK_DEMO_DESCRIPTION="${CMAKE_SOURCE_DIR}/tools/demo/demo.set.txt")
