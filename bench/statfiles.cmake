if(TARGET expctl AND TARGET statfiles)
  add_executable(bench_statfiles ${CMAKE_CURRENT_LIST_DIR}/statfiles.cpp)
  target_link_libraries(bench_statfiles PRIVATE statfiles expctl nolk32 automation mkset_lib benchmark::benchmark)
endif()
