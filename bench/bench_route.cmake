add_executable(bench_route bench_route.cpp)
target_link_libraries(bench_route PRIVATE arbolyx_core_tracing benchmark::benchmark)
target_include_directories(bench_route PRIVATE ${CMAKE_SOURCE_DIR})
