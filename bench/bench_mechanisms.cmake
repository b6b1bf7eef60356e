# The mechanisms' benchmark drives the real simulator through Debian's python3 with the built
# mechanism library; it links nothing of the program.
add_executable(bench_mechanisms bench_mechanisms.cpp)
target_link_libraries(bench_mechanisms PRIVATE benchmark::benchmark)
add_dependencies(bench_mechanisms arbolyxmech)
target_compile_definitions(bench_mechanisms PRIVATE
    ARBOLYX_HOST_PYTHON="/usr/bin/python3"
    ARBOLYX_MECH_BENCH_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/bench_mechanisms.py"
    ARBOLYX_MECH_LIBRARY="$<TARGET_FILE:arbolyxmech>")
