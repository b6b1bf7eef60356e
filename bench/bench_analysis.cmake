add_executable(bench_analysis ${CMAKE_CURRENT_SOURCE_DIR}/bench_analysis.cpp)
target_link_libraries(bench_analysis PRIVATE arbolyx_analysis_ui benchmark::benchmark)
target_include_directories(bench_analysis PRIVATE ${CMAKE_SOURCE_DIR})
