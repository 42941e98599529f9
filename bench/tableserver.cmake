if(TARGET nolktab)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  # The client stands for the table window, which runs already when it asks for a table: it takes
  # our libraries' objects into itself, as nolktab does, so that its own start costs little.
  add_executable(bench_tableclient ${CMAKE_CURRENT_LIST_DIR}/tableclient.cpp $<TARGET_OBJECTS:automation>
                                   $<TARGET_OBJECTS:fundo2> $<TARGET_OBJECTS:prompt>)
  target_include_directories(bench_tableclient PRIVATE ${CMAKE_SOURCE_DIR}/controls/tab
                                                       $<TARGET_PROPERTY:automation,INTERFACE_INCLUDE_DIRECTORIES>
                                                       $<TARGET_PROPERTY:fundo2,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(bench_tableclient PRIVATE Qt6::Core)
  add_dependencies(bench_tableclient automation fundo2 prompt)
  add_executable(bench_tableserver ${CMAKE_CURRENT_LIST_DIR}/tableserver.cpp)
  target_link_libraries(bench_tableserver PRIVATE mkset_lib SQLite::SQLite3 benchmark::benchmark)
  add_dependencies(bench_tableserver bench_tableclient nolktab)
endif()
