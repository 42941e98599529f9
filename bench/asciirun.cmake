if(TARGET asciirun)
  add_executable(bench_asciirun ${CMAKE_CURRENT_LIST_DIR}/asciirun.cpp)
  target_link_libraries(bench_asciirun PRIVATE asciirun expctl nolk32 automation mkset_lib benchmark::benchmark)
endif()
