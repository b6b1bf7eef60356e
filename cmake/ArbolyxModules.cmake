# Shared build rules: every library folder is one target built from the sources it holds,
# every tests/ folder one GoogleTest program.

set(ARBOLYX_WARNINGS -Wall -Wextra)
set(ARBOLYX_SANITIZE_FLAGS)
if(ARBOLYX_SANITIZE)
    set(ARBOLYX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
endif()
if(ARBOLYX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ARBOLYX_FUZZ needs clang (libFuzzer)")
    endif()
    list(APPEND ARBOLYX_SANITIZE_FLAGS -fsanitize=fuzzer-no-link)
endif()

# Compile and link options of every target of the program (not of the simulator mechanisms,
# which load into a host process built without sanitizers).
function(arbolyx_target_options target)
    target_compile_options(${target} PRIVATE ${ARBOLYX_WARNINGS} ${ARBOLYX_SANITIZE_FLAGS})
    if(ARBOLYX_SANITIZE)
        target_link_options(${target} PUBLIC -fsanitize=address,undefined)
    endif()
endfunction()

# arbolyx_module(<target> [LIBS <libs...>]): a static library of every .cpp/.h in the calling folder.
function(arbolyx_module target)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    file(GLOB cpps CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT cpps)
        # A folder whose units are still to come: headers only, so dependents link already.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARG_LIBS})
        return()
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    arbolyx_target_options(${target})
endfunction()

# ctest's limit on one test: the clock's backstop for a hang no watchdog inside caught, far beyond
# a run on a busy machine and short of CI's own limit, so a hang still reports (the watchdogs inside
# count CPU time, which ctest cannot). The watchdogs' own wall-clock backstops stay well below it
# (tests/support/HangLimit.h), so that the test that blocks is named.
set(ARBOLYX_TEST_BACKSTOP_SECONDS 3600)

# arbolyx_test(<name> [LIBS <libs...>] [ENV <VAR=value...>] [XVFB [XVFB_SCREEN <WxHxD>]] [OWN_MAIN]):
# one GoogleTest program of the calling folder's .cpp files, run by ctest as one test. Widget tests
# run on the offscreen platform; XVFB runs the program under a virtual X server (a screen of
# XVFB_SCREEN, 1280x1024x24 unless given) with Mesa's software GL.
function(arbolyx_test name)
    cmake_parse_arguments(ARG "XVFB;OWN_MAIN" "XVFB_SCREEN" "LIBS;ENV" ${ARGN})
    if(NOT ARG_XVFB_SCREEN)
        set(ARG_XVFB_SCREEN 1280x1024x24)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE arbolyx_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    if(NOT ARG_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_precompile_headers(${name} REUSE_FROM arbolyx_test_support)
    arbolyx_target_options(${name})
    if(ARG_XVFB)
        target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/GLTestPolicy.cpp)
        target_link_libraries(${name} PRIVATE OpenGL::GLX PkgConfig::X11)
        add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 ${ARG_XVFB_SCREEN}" $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set(env QT_QPA_PLATFORM=offscreen ${ARG_ENV})
    if(ARG_XVFB)
        # No desktop bus: without an address the bus library starts one per virtual display, a
        # process that outlives the test, and its connection's buffers stay unfreed at exit.
        set(env LIBGL_ALWAYS_SOFTWARE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/no-session-bus
            ${ARG_ENV})
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARBOLYX_TEST_BACKSTOP_SECONDS})
endfunction()
