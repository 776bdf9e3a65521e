// Support for tests and benchmarks that drive networked operations as C
// callers: every party is a call in this process with its own callback
// recorder, and the parties of a room meet on the local relay side by side;
// the text that a local function writes through its out-pointer; and the
// hex of messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "executor/bindings/velto.h"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/local_relay.hpp"

namespace velto::executor::testing {

// One party's call, given the room and the relay's host; returns the
// function's result record. The callback is the recorder passed as context.
using PartyCall = std::function<ResultFFI(const std::string& room, const std::string& host, CallbackRecorder*)>;

// Several rooms at once: every room is created, then every party's call of
// every room is started (its parties side by side) before any completion is
// awaited; each room's completions are returned in party order. Every call
// must be accepted and call back once: a refusal or a missing callback is
// thrown, but only after the other calls have completed, since their
// recorders must outlive their callbacks.
inline std::vector<std::vector<Completion>> run_rooms(LocalRelay& relay, const std::vector<std::vector<PartyCall>>& rooms) {
  std::vector<std::string> ids;
  for (const auto& parties : rooms) ids.push_back(relay.new_room(static_cast<std::uint16_t>(parties.size())));
  std::string fault;  // the first one
  std::vector<std::vector<std::unique_ptr<CallbackRecorder>>> recs(rooms.size());
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    for (const auto& call : rooms[i]) {
      auto rec = std::make_unique<CallbackRecorder>();
      const auto r = take(call(ids[i], relay.host(), rec.get()));
      if (r.code == 0) {
        recs[i].push_back(std::move(rec));
      } else if (fault.empty()) {
        fault = "a party's call was refused (" + std::to_string(r.code) + "): " + r.message;
      }
    }
  }
  std::vector<std::vector<Completion>> out(rooms.size());
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    for (auto& rec : recs[i]) {
      try {
        out[i].push_back(wait_one(*rec));
      } catch (const std::runtime_error& e) {
        if (fault.empty()) fault = e.what();
      }
    }
  }
  if (!fault.empty()) throw std::runtime_error(fault);
  return out;
}

// Every party's call in one new room, side by side.
inline std::vector<Completion> run_room(LocalRelay& relay, const std::vector<PartyCall>& parties) {
  return run_rooms(relay, {parties}).front();
}

// A message of `size` bytes that differs with `salt`, in hex.
inline std::string message_hex(std::size_t size, std::uint8_t salt) {
  crypto::Bytes m(size);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 31 + salt);
  return crypto::hex_encode(m);
}

// The keygen ids of the parties, in their order.
inline std::vector<std::string> ids_of(const std::vector<Identity>& parties) {
  std::vector<std::string> out;
  out.reserve(parties.size());
  for (const auto& p : parties) out.push_back(p.id);
  return out;
}

// Keeps the texts a call borrows alive until the call has returned.
struct Texts {
  std::vector<std::string> ids;
  std::vector<ConstStr> views;
  ConstStrArray array() {
    views = cstrs(ids);
    return ConstStrArray{views.data(), views.size()};
  }
};

// The text a local function writes through its out-pointer, or the refusal.
struct LocalOut {
  Result result;
  std::string text;
};

template <class F>
LocalOut local(F call) {
  HeapString out{nullptr, 0};
  LocalOut r{take(call(&out)), {}};
  if (out.ptr != nullptr) r.text.assign(reinterpret_cast<const char*>(out.ptr), out.len);
  velto_dealloc_heap_string(out.ptr, out.len);
  return r;
}

}  // namespace velto::executor::testing
