// Test-only: the sampling party of an exportable Ed25519 key generation, the
// service side that the Python class never plays. Built only with the tests,
// with the test CA trusted.
//
//   velto_exportable_sampler HOST ROOM N T KEYGEN_SECRET [KEYGEN_ID ...]
//
// Prints "ok {public key hex} {share text}" or "error {code} {message}" on
// one line; the exit code is 0 only on success.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "executor/bindings/velto.h"
#include "executor/testing/ffi_recorder.hpp"

using velto::executor::testing::CallbackRecorder;
using velto::executor::testing::cstr;
using velto::executor::testing::take;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s HOST ROOM N T KEYGEN_SECRET [KEYGEN_ID ...]\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1], room = argv[2], secret = argv[5];
  const auto n = static_cast<std::uint16_t>(std::atoi(argv[3]));
  const auto t = static_cast<std::uint16_t>(std::atoi(argv[4]));
  std::vector<std::string> ids(argv + 6, argv + argc);
  std::vector<ConstStr> id_texts;
  for (const auto& id : ids) id_texts.push_back(cstr(id));

  CallbackRecorder recorder;
  const auto started = take(velto_exportable_ed25519_sample_key(n, t, cstr(secret), cstr(room), cstr(host),
                                                               ConstStrArray{id_texts.data(), id_texts.size()},
                                                               &CallbackRecorder::double_cb, &recorder));
  if (started.code != 0) {
    std::printf("error %d %s\n", started.code, started.message.c_str());
    return 1;
  }
  const auto calls = recorder.wait_for(1);
  if (calls.empty()) {
    std::printf("error 0 no completion\n");
    return 1;
  }
  const auto& done = calls.front();
  if (done.result.code != 0) {
    std::printf("error %d %s\n", done.result.code, done.result.message.c_str());
    return 1;
  }
  std::printf("ok %s %s\n", done.first.value_or("").c_str(), done.second.value_or("").c_str());
  std::fflush(stdout);
  return 0;
}
