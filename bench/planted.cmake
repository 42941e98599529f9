add_executable(bench_planted ${CMAKE_CURRENT_LIST_DIR}/planted.cpp)
target_link_libraries(bench_planted PRIVATE fylo2 benchmark::benchmark)
