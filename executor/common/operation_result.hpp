// What an operation body yields: its output text (or two, for the operations
// that hand back a pair, such as a share with its public key), or the failure
// that ended it. The function interface turns either into its callback.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "executor/error.hpp"

namespace velto::executor {

template <class Output>
using OperationResult = std::expected<Output, ExecutorFailure>;

using DoubleOutput = std::pair<std::string, std::string>;

}  // namespace velto::executor
