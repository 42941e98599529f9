find_package(ZLIB REQUIRED)
add_executable(bench_lzw ${CMAKE_CURRENT_LIST_DIR}/lzw.cpp)
target_link_libraries(bench_lzw PRIVATE kompak2 memra2 fylo2 mkset_lib ZLIB::ZLIB benchmark::benchmark)
# The survey records come from the demo set's description.
target_compile_definitions(bench_lzw PRIVATE DEMO_SET="${CMAKE_SOURCE_DIR}/tools/demo/demo.set.txt")
