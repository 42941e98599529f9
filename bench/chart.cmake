find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(bench_chart ${CMAKE_CURRENT_LIST_DIR}/bench_chart.cpp)
target_link_libraries(bench_chart PRIVATE chart worksheet Qt6::Widgets benchmark::benchmark)
