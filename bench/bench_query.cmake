add_executable(bench_query ${CMAKE_CURRENT_SOURCE_DIR}/bench_query.cpp)
target_link_libraries(bench_query PRIVATE arbolyx_analysis benchmark::benchmark)
target_include_directories(bench_query PRIVATE ${CMAKE_SOURCE_DIR})
