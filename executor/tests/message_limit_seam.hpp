// Test support: shortens the message limit of the relay sessions that the
// `velto_*` functions start, for tests whose parties must wait out that limit
// (a peer that gave up is only noticed when it expires). Production builds
// have no such switch; the library only declares the seam weakly
// (executor/relay/ws.hpp) and this file, compiled into the test binary only,
// defines it.
#pragma once

#include <chrono>
#include <optional>

#include "velto-mpc-infra/async/duration.hpp"

namespace velto::executor::testing {

// The limit for tests in which some parties wait out a peer that gave up:
// far above the few milliseconds a message takes on loopback, also on a
// loaded machine, and a sixth of the real limit.
inline constexpr async::Duration kWaitedOutMessageLimit = std::chrono::seconds(5);

// While alive, relay sessions started without timings of their own have
// `limit` as their message limit.
class ScopedMessageLimit {
 public:
  explicit ScopedMessageLimit(async::Duration limit);
  ~ScopedMessageLimit();
  ScopedMessageLimit(const ScopedMessageLimit&) = delete;
  ScopedMessageLimit& operator=(const ScopedMessageLimit&) = delete;

 private:
  std::optional<async::Duration> previous_;
};

}  // namespace velto::executor::testing
