add_executable(bench_automation ${CMAKE_CURRENT_LIST_DIR}/automation.cpp)
target_link_libraries(bench_automation PRIVATE automation benchmark::benchmark)
