add_executable(bench_tiff_pages bench_tiff_pages.cpp)
target_link_libraries(bench_tiff_pages PRIVATE arbolyx_core_images TIFF::TIFF benchmark::benchmark)
target_include_directories(bench_tiff_pages PRIVATE ${CMAKE_SOURCE_DIR})
