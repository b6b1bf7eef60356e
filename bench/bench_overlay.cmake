pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(bench_overlay bench_overlay.cpp ${CMAKE_SOURCE_DIR}/tests/view3d/tubes/GLContext.cpp)
target_link_libraries(bench_overlay PRIVATE arbolyx_view3d OpenGL::GLX PkgConfig::X11 benchmark::benchmark)
target_include_directories(bench_overlay PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/view3d/tubes)
