find_package(ZLIB REQUIRED)
add_executable(bench_lzw ${CMAKE_CURRENT_LIST_DIR}/lzw.cpp)
target_link_libraries(bench_lzw PRIVATE kompak2 memra2 fylo2 ZLIB::ZLIB benchmark::benchmark)
