# Precompiled headers. Most sources include Asio (through
# velto-mpc-infra/async/asio.hpp) and every test includes GoogleTest: parsing
# those takes seconds per translation unit, even in a unity build, where each
# batch parses them again. Small host targets build them once per build
# directory, and the targets that include them reuse the result:
#
#   velto_pch_lib    cmake/pch/library.hpp  libraries (position-independent code)
#   velto_pch_test   cmake/pch/tests.hpp    test programs, which link GoogleTest
#                                           (position-independent executables)
#   velto_pch_bench  cmake/pch/benches.hpp  benchmark programs, which link Google
#                                           Benchmark and not GoogleTest, so that
#                                           they compile the same with the tests
#                                           on or off (position-independent
#                                           executables)
#
# GCC uses a precompiled header only where it was built with the same code
# generation settings (-fPIC or -fPIE, the -m instruction set flags, debug info
# level) and the same macros that the header tests (GoogleTest's targets define
# GTEST_HAS_PTHREAD), and silently parses the header instead where not: CMake
# passes -Winvalid-pch, so a mismatch shows as a warning. It takes a header
# precompiled at another optimisation level, but GCC 12 crashed compiling an
# -O3 source with a header precompiled at -O1. Sources built with their
# own code generation flags (an optimisation level, instruction set
# extensions) therefore skip the precompiled header (velto_skip_pch), and the
# few other programs (fuzz replays, the relay, the pytest suite's helpers)
# parse their headers themselves. The fuzz build (clang, VELTO_FUZZ) goes
# without.
option(VELTO_PCH "Precompile the Asio, GoogleTest and Google Benchmark headers" ON)

set(VELTO_PCH_DIR ${PROJECT_SOURCE_DIR}/cmake/pch)

if(VELTO_PCH AND NOT VELTO_FUZZ)
  add_library(velto_pch_lib OBJECT ${VELTO_PCH_DIR}/host.cpp)
  target_include_directories(velto_pch_lib PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(velto_pch_lib PRIVATE ${VELTO_WARNINGS})
  target_link_libraries(velto_pch_lib PRIVATE velto_boost_src)
  target_precompile_headers(velto_pch_lib PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VELTO_PCH_DIR}/library.hpp>)

  if(VELTO_TESTS)
    add_executable(velto_pch_test ${VELTO_PCH_DIR}/host_main.cpp)
    target_include_directories(velto_pch_test PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(velto_pch_test PRIVATE ${VELTO_WARNINGS} ${VELTO_TEST_OPTIONS})
    target_link_libraries(velto_pch_test PRIVATE velto_boost_src GTest::gtest GTest::gmock)
    target_precompile_headers(velto_pch_test PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VELTO_PCH_DIR}/tests.hpp>)
  endif()

  if(VELTO_BENCHMARKS AND NOT VELTO_SANITIZE)
    add_executable(velto_pch_bench ${VELTO_PCH_DIR}/host_main.cpp)
    target_include_directories(velto_pch_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(velto_pch_bench PRIVATE ${VELTO_WARNINGS} ${VELTO_BENCH_OPTIONS})
    target_link_libraries(velto_pch_bench PRIVATE velto_boost_src benchmark::benchmark)
    target_precompile_headers(velto_pch_bench PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VELTO_PCH_DIR}/benches.hpp>)
  endif()
endif()

# velto_use_pch(<target> LIBRARY|TEST|BENCH): the target's C++ sources reuse
# the precompiled header of its kind (a no-op where there is none). Call it
# after the target's own compile options.
#
# velto-mpc-infra/async/asio.hpp silences two false positives of GCC inside
# Asio (see there) with diagnostic pragmas that hold for the rest of every
# translation unit that includes it. GCC 12 does not keep diagnostic pragmas
# in a precompiled header, so the targets that reuse one, where nearly every
# translation unit includes that header near its top, turn the two warnings
# off on the command line instead.
function(velto_use_pch target kind)
  if(kind STREQUAL "LIBRARY")
    set(host velto_pch_lib)
  elseif(kind STREQUAL "TEST")
    set(host velto_pch_test)
  elseif(kind STREQUAL "BENCH")
    set(host velto_pch_bench)
  else()
    message(FATAL_ERROR "velto_use_pch: kind must be LIBRARY, TEST or BENCH, not ${kind}")
  endif()
  if(TARGET ${host})
    target_precompile_headers(${target} REUSE_FROM ${host})
    target_compile_options(${target} PRIVATE
      $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference -Wno-mismatched-new-delete>)
  endif()
endfunction()

# velto_skip_pch(<sources...>): sources compiled with their own code
# generation flags (-O3, instruction set extensions) parse their headers
# themselves.
function(velto_skip_pch)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
