add_executable(bench_dialogs ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp)
target_link_libraries(bench_dialogs PRIVATE nolk nolk32 mkset_lib benchmark::benchmark Qt6::Widgets)
