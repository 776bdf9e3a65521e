/*
 * Defines the seam the relay library declares weakly: one process-wide optional limit behind one
 * mutex, read by per_message_duration and set by ScopedMessageLimit for its lifetime.
 */
#include "executor/tests/message_limit_seam.hpp"

#include <mutex>
#include <utility>

#include "executor/relay/ws.hpp"

namespace velto::executor {

namespace {

std::mutex& message_limit_mutex() {
  static std::mutex m;
  return m;
}

std::optional<async::Duration>& message_limit() {
  static std::optional<async::Duration> limit;
  return limit;
}

}  // namespace

namespace test_seam {

std::optional<async::Duration> per_message_duration() {
  std::lock_guard lock(message_limit_mutex());
  return message_limit();
}

}  // namespace test_seam

namespace testing {

ScopedMessageLimit::ScopedMessageLimit(async::Duration limit) {
  std::lock_guard lock(message_limit_mutex());
  // Keeping the replaced value lets nested scopes restore in reverse order, ending at unset.
  previous_ = std::exchange(message_limit(), limit);
}

ScopedMessageLimit::~ScopedMessageLimit() {
  std::lock_guard lock(message_limit_mutex());
  message_limit() = previous_;
}

}  // namespace testing

}  // namespace velto::executor
