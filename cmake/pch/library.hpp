// Precompiled for the libraries whose sources use Asio (cmake/VeltoPch.cmake):
// the standard headers most sources include and the project's Asio header,
// which pulls in the bulk of Boost.Asio. Parsing these takes a few seconds
// per translation unit; loading them precompiled a fraction of that.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velto-mpc-infra/async/asio.hpp"
