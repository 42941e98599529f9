find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(bench_worksheet ${CMAKE_CURRENT_LIST_DIR}/worksheet.cpp)
target_link_libraries(bench_worksheet PRIVATE worksheet Qt6::Widgets benchmark::benchmark)
