add_executable(bench_swc ${CMAKE_CURRENT_SOURCE_DIR}/bench_swc.cpp)
target_link_libraries(bench_swc PRIVATE arbolyx_core_tree benchmark::benchmark)
target_include_directories(bench_swc PRIVATE ${CMAKE_SOURCE_DIR})
