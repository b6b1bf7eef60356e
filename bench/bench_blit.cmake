add_executable(bench_blit bench_blit.cpp)
target_link_libraries(bench_blit PRIVATE arbolyx_core_tree benchmark::benchmark)
target_include_directories(bench_blit PRIVATE ${CMAKE_SOURCE_DIR})
