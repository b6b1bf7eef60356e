add_executable(bench_tree_ops ${CMAKE_CURRENT_SOURCE_DIR}/bench_tree_ops.cpp)
target_link_libraries(bench_tree_ops PRIVATE arbolyx_analysis benchmark::benchmark)
target_include_directories(bench_tree_ops PRIVATE ${CMAKE_SOURCE_DIR})
