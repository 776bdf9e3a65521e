// The local relay on loopback for tests and benchmarks that drive operations
// through the function interface: started with the test CA's server
// certificate (the programs that link the test CA trust it through the TLS
// test seam), with the environment's proxies set aside while it runs. A relay
// that does not start, or a room it does not give, is thrown as an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "executor/bindings/velto.h"
#include "executor/relay/ws.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "server-tools/testing/test_pki.hpp"
#include "tools/relay/server/relay_server.hpp"

namespace velto::executor::testing {

// Relay timings for parties of one test process on loopback: quick retries,
// generous waits.
inline RelayTimings fast_relay_timings() {
  RelayTimings t;
  t.connect_first_delay = std::chrono::milliseconds(4);
  t.connect_final_delay = std::chrono::milliseconds(4 * 256);
  t.connect_attempt_timeout = std::chrono::seconds(5);
  t.room_wait = std::chrono::seconds(20);
  t.per_message = std::chrono::seconds(20);
  return t;
}

class LocalRelay {
 public:
  explicit LocalRelay(std::optional<std::string> api_key = std::nullopt) {
    static constexpr const char* kProxyVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                 "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    for (const char* v : kProxyVars) {
      if (const char* value = std::getenv(v)) saved_env_.emplace_back(v, value);
      unsetenv(v);
    }
    const auto& pki = server_tools::testing::test_pki();
    server_ = std::make_unique<relay::RelayServer>(
        relay::RelayConfig{"127.0.0.1", 0, pki.trusted.cert_file, pki.trusted.key_file, std::move(api_key)});
    auto started = server_->start();
    if (!started) {
      restore_env();
      throw std::runtime_error("the local relay did not start: " + started.error());
    }
    host_ = "127.0.0.1:" + std::to_string(server_->port());
  }
  ~LocalRelay() {
    server_->stop();
    restore_env();
  }
  LocalRelay(const LocalRelay&) = delete;
  LocalRelay& operator=(const LocalRelay&) = delete;

  // The relay's authority text, as callers pass it as host_url.
  const std::string& host() const { return host_; }
  relay::RelayServer& server() { return *server_; }
  const relay::RelayServer& server() const { return *server_; }

  // A new room for n parties through velto_create_room; its 32-hex id.
  std::string new_room(std::uint16_t n) {
    CallbackRecorder rec;
    const auto r = take(velto_create_room(cstr(host_), n, cstr(""), &CallbackRecorder::single_cb, &rec));
    if (r.code != 0) throw std::runtime_error("room creation refused: " + r.message);
    const Completion done = wait_one(rec);
    if (done.result.code != 0) throw std::runtime_error("room creation failed: " + done.result.message);
    if (!done.first) throw std::runtime_error("room creation gave no room id");
    return *done.first;
  }

 private:
  void restore_env() {
    for (const auto& [k, v] : saved_env_) setenv(k.c_str(), v.c_str(), 1);
  }

  std::unique_ptr<relay::RelayServer> server_;
  std::string host_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

}  // namespace velto::executor::testing
