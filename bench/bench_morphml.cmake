add_executable(bench_morphml ${CMAKE_CURRENT_SOURCE_DIR}/bench_morphml.cpp)
target_link_libraries(bench_morphml PRIVATE arbolyx_analysis benchmark::benchmark)
target_include_directories(bench_morphml PRIVATE ${CMAKE_SOURCE_DIR})
