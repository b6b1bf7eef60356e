add_executable(bench_trace bench_trace.cpp)
target_link_libraries(bench_trace PRIVATE arbolyx_core_tracing benchmark::benchmark)
target_include_directories(bench_trace PRIVATE ${CMAKE_SOURCE_DIR})
