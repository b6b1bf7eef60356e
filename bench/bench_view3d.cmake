add_executable(bench_view3d bench_view3d.cpp)
target_link_libraries(bench_view3d PRIVATE arbolyx_view3d Qt6::Widgets OpenGL::GL benchmark::benchmark)
target_include_directories(bench_view3d PRIVATE ${CMAKE_SOURCE_DIR})
