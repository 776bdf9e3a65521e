// Test-only: makes sr25519 signatures through the function interface for an
// independent verifier. Three parties of this process generate a 2-of-3
// key on the relay at HOST (trusting the test CA), then two of them sign
// each case below together. Built only with the tests.
//
//   velto_sr25519_signer HOST
//
// Prints one line per signature, "sig {public key} {message} {signature}"
// (hex; the public key is the one the signature is made under, the message
// may be empty), or "error {what} {code} {message}" and exits with 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "executor/bindings/velto.h"
#include "executor/testing/ffi_recorder.hpp"

namespace {

using velto::executor::testing::CallbackRecorder;
using velto::executor::testing::Completion;
using velto::executor::testing::cstr;
using velto::executor::testing::take;

[[noreturn]] void fail(const std::string& what, int code, const std::string& message) {
  std::printf("error %s %d %s\n", what.c_str(), code, message.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// The one completion of a started call, which must be a success.
Completion completed(const std::string& what, CallbackRecorder& recorder) {
  const auto calls = recorder.wait_for(1);
  if (calls.empty()) fail(what, 0, "no completion");
  if (calls.front().result.code != 0) fail(what, calls.front().result.code, calls.front().result.message);
  return calls.front();
}

std::string take_text(HeapString s) {
  std::string m(reinterpret_cast<const char*>(s.ptr), s.len);
  velto_dealloc_heap_string(s.ptr, s.len);
  return m;
}

std::string new_room(const std::string& host, std::uint16_t n) {
  CallbackRecorder recorder;
  const auto started = take(velto_create_room(cstr(host), n, cstr(""), &CallbackRecorder::single_cb, &recorder));
  if (started.code != 0) fail("room", started.code, started.message);
  return completed("room", recorder).first.value_or("");
}

// Starts one call per party (`start` returns the function's result) and
// waits for every callback; the completions in party order.
template <class Start>
std::vector<Completion> run(const std::string& what, std::size_t parties, Start start) {
  std::vector<std::unique_ptr<CallbackRecorder>> recorders;
  for (std::size_t i = 0; i < parties; ++i) {
    recorders.push_back(std::make_unique<CallbackRecorder>());
    const auto started = take(start(i, recorders.back().get()));
    if (started.code != 0) fail(what, started.code, started.message);
  }
  std::vector<Completion> out;
  for (auto& recorder : recorders) out.push_back(completed(what, *recorder));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];

  std::vector<std::string> ids, secrets;
  for (int i = 0; i < 3; ++i) {
    HeapString id{nullptr, 0}, secret{nullptr, 0};
    const ResultFFI r = velto_init_keygen(&id, &secret);
    if (r.code != 0) fail("identity", r.code, take(r).message);
    ids.push_back(take_text(id));
    secrets.push_back(take_text(secret));
  }
  std::vector<ConstStr> id_texts;
  for (const auto& id : ids) id_texts.push_back(cstr(id));

  const std::string keygen_room = new_room(host, 3);
  const auto keygen = run("keygen", 3, [&](std::size_t i, CallbackRecorder* o) {
    return velto_sr25519_keygen(3, 2, cstr(secrets[i]), cstr(keygen_room), cstr(host),
                                ConstStrArray{id_texts.data(), id_texts.size()}, &CallbackRecorder::double_cb, o);
  });

  struct Case {
    std::string message_hex;
    std::vector<std::string> path;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"", {"alice", "7"}},
      {"48656c6c6f2c207372323535313921", {"polkadot", "0", ""}},
      {std::string(2048, 'a'), {"1"}},
  };
  for (const Case& c : cases) {
    std::vector<ConstStr> junctions;
    for (const auto& j : c.path) junctions.push_back(cstr(j));
    const ConstStrArray path{junctions.data(), junctions.size()};

    HeapString key{nullptr, 0};
    const ResultFFI derived = velto_sr25519_derive_pubkey(cstr(*keygen[0].second), path, &key);
    if (derived.code != 0) fail("derive", derived.code, take(derived).message);
    const std::string public_key = take_text(key);

    const std::string room = new_room(host, 2);
    // Parties 1 and 3 sign.
    const auto signed_by = run("sign", 2, [&](std::size_t i, CallbackRecorder* o) {
      return velto_sr25519_sign(cstr(*keygen[i * 2].second), cstr(c.message_hex), cstr(room), cstr(host), path,
                                &CallbackRecorder::single_cb, o);
    });
    std::printf("sig %s %s %s\n", public_key.c_str(), c.message_hex.c_str(), signed_by[0].first.value_or("").c_str());
  }
  std::fflush(stdout);
  return 0;
}
