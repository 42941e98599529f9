if(TARGET nolkweb_core)
  add_executable(bench_web ${CMAKE_CURRENT_LIST_DIR}/bench_web.cpp)
  target_link_libraries(bench_web PRIVATE nolkweb_core mkset_lib benchmark::benchmark)
endif()
