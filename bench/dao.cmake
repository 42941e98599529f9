add_executable(bench_dao ${CMAKE_CURRENT_LIST_DIR}/dao.cpp)
find_package(SQLite3 REQUIRED)
target_link_libraries(bench_dao PRIVATE dao SQLite::SQLite3 benchmark::benchmark)
