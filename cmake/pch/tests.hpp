// Precompiled for the test programs (cmake/VeltoPch.cmake): the libraries'
// set and GoogleTest with GoogleMock.
#pragma once

#include "cmake/pch/library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
