add_executable(bench_rotate bench_rotate.cpp)
target_link_libraries(bench_rotate PRIVATE arbolyx_core_images benchmark::benchmark)
target_include_directories(bench_rotate PRIVATE ${CMAKE_SOURCE_DIR})
