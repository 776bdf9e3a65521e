// Precompiled for the benchmark programs (cmake/VeltoPch.cmake): the
// libraries' set and Google Benchmark.
#pragma once

#include "cmake/pch/library.hpp"

#include <benchmark/benchmark.h>
