// Test-only: one ECDSA party that announces an older protocol version, for
// the pytest suite (the module always announces this build's own). It takes
// part in one keygen or one signing on the relay at HOST (trusting the test
// CA) through the function interface, and announces version code CODE
// instead of this build's. Built only with the tests.
//
//   velto_legacy_peer HOST CODE keygen ROOM N T ID...   (stdin: its keygen secret, hex)
//   velto_legacy_peer HOST CODE sign ROOM HASH [INDEX...] (stdin: its share text)
//
// Prints "keygen {public key hex} {share}" or "sig {signature hex}" on
// success, or "error {what} {code} {message}" and exits with 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/codec.hpp"
#include "executor/records/api_type.hpp"
#include "executor/bindings/velto.h"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/tests/announce_seam.hpp"

namespace {

using velto::executor::testing::CallbackRecorder;
using velto::executor::testing::cstr;
using velto::executor::testing::ScopedAnnouncedVersion;
using velto::executor::testing::take;

[[noreturn]] void fail(const std::string& what, int code, const std::string& message) {
  std::printf("error %s %d %s\n", what.c_str(), code, message.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// Waits for the one completion of a started call, which must be a success.
velto::executor::testing::Completion completed(const std::string& what, ResultFFI started, CallbackRecorder& recorder) {
  const auto r = take(started);
  if (r.code != 0) fail(what, r.code, r.message);
  const auto calls = recorder.wait_for(1);
  if (calls.empty()) fail(what, 0, "no completion");
  if (calls.front().result.code != 0) fail(what, calls.front().result.code, calls.front().result.message);
  return calls.front();
}

std::string read_line() {
  std::string line;
  if (!std::getline(std::cin, line)) fail("stdin", 0, "nothing to read");
  return line;
}

std::uint32_t number(const std::string& text) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v > 0xffffffffUL) fail("arguments", 0, "not a number: " + text);
  return static_cast<std::uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 5 || (args[2] != "keygen" && args[2] != "sign") || (args[2] == "keygen" && args.size() < 7)) {
    std::fprintf(stderr, "usage: %s HOST CODE keygen ROOM N T ID... | HOST CODE sign ROOM HASH [INDEX...]\n", argv[0]);
    return 2;
  }
  const std::string& host = args[0];
  const auto code = static_cast<std::uint8_t>(number(args[1]));
  const std::string& room = args[3];
  CallbackRecorder recorder;

  if (args[2] == "keygen") {
    const auto n = static_cast<std::uint16_t>(number(args[4]));
    const auto t = static_cast<std::uint16_t>(number(args[5]));
    const std::vector<std::string> ids(args.begin() + 6, args.end());
    const std::string secret = read_line();
    // Every listed key announces CODE: only this party runs in this process.
    std::vector<std::unique_ptr<ScopedAnnouncedVersion>> announcements;
    std::vector<ConstStr> id_texts;
    for (const std::string& id : ids) {
      const auto key = velto::crypto::base58_decode(id);
      if (!key || key->size() != 32) fail("arguments", 0, "not a keygen id: " + id);
      velto::crypto::ByteArray<32> bytes{};
      std::copy(key->begin(), key->end(), bytes.begin());
      announcements.push_back(std::make_unique<ScopedAnnouncedVersion>(bytes, code));
      id_texts.push_back(cstr(id));
    }
    const auto done = completed("keygen",
                                velto_ecdsa_keygen(n, t, cstr(secret), cstr(room), cstr(host),
                                                   ConstStrArray{id_texts.data(), id_texts.size()},
                                                   &CallbackRecorder::double_cb, &recorder),
                                recorder);
    std::printf("keygen %s %s\n", done.first.value_or("").c_str(), done.second.value_or("").c_str());
  } else {
    const std::string share = read_line();
    const auto decoded = velto::executor::ecdsa_share_decode(share);
    if (!decoded) fail("share", 0, decoded.error().display());
    const ScopedAnnouncedVersion announce(decoded->transport_keypair.public_key().bytes(), code);
    std::vector<std::uint32_t> path;
    for (std::size_t i = 5; i < args.size(); ++i) path.push_back(number(args[i]));
    const auto done = completed("sign",
                                velto_ecdsa_sign(cstr(share), cstr(args[4]), cstr(room), cstr(host),
                                                 U32Array{path.data(), path.size()}, &CallbackRecorder::single_cb,
                                                 &recorder),
                                recorder);
    std::printf("sig %s\n", done.first.value_or("").c_str());
  }
  std::fflush(stdout);
  return 0;
}
