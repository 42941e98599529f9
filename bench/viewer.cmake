find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(bench_viewer ${CMAKE_CURRENT_LIST_DIR}/viewer.cpp)
target_link_libraries(bench_viewer PRIVATE dat nolk32 mkset_lib automation Qt6::Widgets benchmark::benchmark)
