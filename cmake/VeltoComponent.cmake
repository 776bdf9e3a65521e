# One static library per component folder.
#
#   velto_component(NAME <target> [ASIO] [DEPS <targets...>] [TESTING_DEPS <targets...>]
#                   [TEST_DEPS <targets...>] [BENCH_DEPS <targets...>])
#
# ASIO: the library's sources use Asio and reuse the precompiled Asio headers,
# and its tests and benchmarks those of their programs (VeltoPch.cmake).
#
# Sources are every *.cpp in the folder and its sub-folders, except tests/,
# benches/, testing/ and fuzz/. Tests are tests/*.cpp (one GoogleTest
# executable per component), benchmarks are benches/*.cpp (one Google
# Benchmark executable). Headers sit beside the sources and are included as
# "<folder>/<file>.hpp" from the project root. Fuzz harnesses are
# fuzz/*_fuzz.cpp (VeltoFuzz.cmake).
#
# testing/ holds what the tests and the benchmarks share (sessions run in one
# process, a local relay, test certificates): the library <target>_testing,
# static when the folder has sources and header-only otherwise, over the
# component and TESTING_DEPS. It is built with the tests and with the
# benchmarks (VELTO_TEST_SUPPORT), and the component's tests and benchmarks
# link it; other components' tests and benchmarks name it in their
# TEST_DEPS or BENCH_DEPS. It never uses GoogleTest, since the benchmarks
# build without it: a fault of the harness itself is thrown or ends the
# program with a message, and the helpers built on GoogleTest's assertions
# stay in tests/. Tests also link TEST_DEPS, benchmarks BENCH_DEPS; nothing a
# benchmark links or compiles with depends on VELTO_TESTS, so a build tree
# compiles its benchmarks once whether the tests are on or off.

set(VELTO_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align
                   -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)

# Programs compile with their own optimisation levels. The test command's
# optimised build has the wheel's Release flags, so that the libraries are
# compiled once for both and the tests run the code the wheel ships (-O3).
# The programs around them need less:
# - benchmarks compile at -O2 in a Release build, so that their own loops
#   around the measured calls cost what they would in a service;
# - test programs (with the fuzz corpus replays and the pytest suite's helper
#   programs) compile at -Og in every build: their work is in the libraries,
#   and at -O2 the optimisation of the test bodies and of the coroutine
#   machinery they instantiate made half of the optimised build's compile
#   time (at -Og, a third). -Og still optimises (the copies of inline library
#   code that a test program instantiates are optimised code too), compiles
#   faster than -O1 and even than -O0, which emits more code, and GCC 12
#   reports no false -Wstringop-overflow in tests there as it does at -O2 and
#   above.
set(VELTO_TEST_OPTIONS -Og)
set(VELTO_BENCH_OPTIONS $<$<CONFIG:Release>:-O2>)

if(VELTO_SANITIZE)
  # -Og and line tables only: the sanitizer build is for finding faults, not
  # for speed. It compiles a tenth faster at -Og than at -O1 (its heaviest
  # sources a quarter faster), as fast as at -O0, and its tests run a fifth
  # faster than at -O0. Sources with their own -O3 (the arithmetic kernels)
  # keep it. The sanitizers' instrumentation makes GCC's flow analysis report
  # maybe-uninitialized values that are not (the optimised build keeps that
  # warning). The library's own checks stay on as well: reading the error of
  # an expected that holds a value, an empty optional or an index past a
  # container's end aborts instead of reading garbage.
  #
  # Of UndefinedBehaviorSanitizer, the checks on every pointer use (null,
  # alignment, pointer-overflow, object-size, vptr) are left out: they add
  # about a third to the compile time of the coroutine-heavy sources, and
  # AddressSanitizer already reports the bad memory accesses they would lead
  # to. The arithmetic checks (shifts, signed overflow, division, bounds,
  # bool and enum loads, unreachable code, missing returns) stay on.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_compile_options(-Og -g1 -fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize=null,alignment,pointer-overflow,object-size,vptr
                      -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

# The test command builds with CMAKE_UNITY_BUILD: several sources of a target
# share one translation unit, so the heavy Asio and Beast headers are parsed
# and their templates instantiated once per batch instead of once per file.
# Sources of one target therefore must not define the same internal names (test
# files keep their helpers in a namespace named after the file). GCC takes a
# type of a main file's anonymous namespace that reaches an included source for
# one of a header and warns about it; in a unity build that is no fault.
# (The warning is GCC's own; Clang knows no such option.)
if(CMAKE_UNITY_BUILD)
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
endif()

# Development aid for parallel work in one folder: when VELTO_SOURCE_FILTER is
# set (a regular expression), only sources, tests and benchmarks whose path
# matches it are built.
set(VELTO_SOURCE_FILTER "" CACHE STRING "Only build sources matching this regex (development aid)")

function(velto_filter_sources var)
  if(VELTO_SOURCE_FILTER)
    list(FILTER ${var} INCLUDE REGEX "${VELTO_SOURCE_FILTER}")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

include(VeltoPch)
include(VeltoFuzz)

function(velto_component)
  cmake_parse_arguments(C "ASIO" "NAME" "DEPS;TESTING_DEPS;TEST_DEPS;BENCH_DEPS" ${ARGN})
  # Relative paths, so that only the component's own folders are left out
  # (the checkout itself may sit below a folder of those names).
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(^|/)(tests|benches|testing|fuzz)/")
  list(TRANSFORM srcs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  velto_filter_sources(srcs)
  if(srcs)
    add_library(${C_NAME} STATIC ${srcs})
    target_include_directories(${C_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${C_NAME} PRIVATE ${VELTO_WARNINGS})
    target_link_libraries(${C_NAME} PUBLIC ${C_DEPS})
    if(C_ASIO)
      velto_use_pch(${C_NAME} LIBRARY)
    endif()
  else()
    # Header-only (or not yet started) component.
    add_library(${C_NAME} INTERFACE)
    target_include_directories(${C_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${C_NAME} INTERFACE ${C_DEPS})
  endif()

  set(own_testing)
  if(VELTO_TEST_SUPPORT AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/testing)
    set(own_testing ${C_NAME}_testing)
    file(GLOB testing_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
    if(testing_srcs)
      add_library(${own_testing} STATIC ${testing_srcs})
      target_compile_options(${own_testing} PRIVATE ${VELTO_WARNINGS})
      target_link_libraries(${own_testing} PUBLIC ${C_NAME} ${C_TESTING_DEPS})
    else()
      add_library(${own_testing} INTERFACE)
      target_link_libraries(${own_testing} INTERFACE ${C_NAME} ${C_TESTING_DEPS})
    endif()
  endif()

  if(VELTO_TESTS)
    file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    velto_filter_sources(test_srcs)
    if(test_srcs)
      add_executable(${C_NAME}_tests ${test_srcs})
      target_compile_options(${C_NAME}_tests PRIVATE ${VELTO_WARNINGS} ${VELTO_TEST_OPTIONS})
      target_compile_definitions(${C_NAME}_tests PRIVATE
        VELTO_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
      target_link_libraries(${C_NAME}_tests PRIVATE ${C_NAME} ${own_testing} ${C_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      if(C_ASIO)
        velto_use_pch(${C_NAME}_tests TEST)
      endif()
      gtest_discover_tests(${C_NAME}_tests DISCOVERY_TIMEOUT 60
                           PROPERTIES TIMEOUT 600)
    endif()
  endif()

  if(VELTO_BENCHMARKS AND NOT VELTO_SANITIZE)
    file(GLOB bench_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/benches/*.cpp)
    velto_filter_sources(bench_srcs)
    if(bench_srcs)
      add_executable(${C_NAME}_bench ${bench_srcs})
      target_compile_options(${C_NAME}_bench PRIVATE ${VELTO_BENCH_OPTIONS})
      target_link_libraries(${C_NAME}_bench PRIVATE ${C_NAME} ${own_testing} ${C_BENCH_DEPS}
                            benchmark::benchmark benchmark::benchmark_main)
      if(C_ASIO)
        velto_use_pch(${C_NAME}_bench BENCH)
      endif()
      if(VELTO_TESTS)
        # Keeps the benchmarks building and running; no timing is judged.
        add_test(NAME ${C_NAME}_bench_runs
                 COMMAND ${C_NAME}_bench --benchmark_min_time=0.001)
      endif()
    endif()
  endif()

  velto_fuzz_harnesses(${C_NAME})
endfunction()
