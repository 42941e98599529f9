if(TARGET nolktab)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_tabwindow ${CMAKE_CURRENT_LIST_DIR}/tabwindow.cpp)
  target_link_libraries(bench_tabwindow PRIVATE nolk2shell tabctl nolk32 mkset_lib automation prompt worksheet
                        Qt6::Widgets benchmark::benchmark)
  add_dependencies(bench_tabwindow nolktab)
endif()
