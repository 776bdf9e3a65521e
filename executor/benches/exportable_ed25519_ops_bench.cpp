// Wall-clock time of whole exportable Ed25519 operations through the function
// interface: (2, 3) sampling and receiving, 2-of-3 signing and a two-party
// export, every party a call in this process, meeting in a new room of the
// local relay on loopback (room creation, TLS, websockets, Noise channels,
// version agreement and protocol included); and the offline export of three
// shares, which runs on the calling thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "executor/bindings/velto.h"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/local_relay.hpp"

namespace exportable_ed25519_ops_bench {

using velto::executor::testing::CallbackRecorder;
using velto::executor::testing::Completion;
using velto::executor::testing::cstr;
using velto::executor::testing::Identity;
using velto::executor::testing::LocalRelay;
using velto::executor::testing::new_identity;
using velto::executor::testing::take;

using Start = std::function<ResultFFI(const std::string& room, CallbackRecorder* rec)>;

// Every party's call in one new room; the first failure's message, or none.
std::vector<Completion> run_room(LocalRelay& relay, const std::vector<Start>& parties) {
  // The room is sized to the number of calls, so every started party is expected to join it.
  const std::string room = relay.new_room(static_cast<std::uint16_t>(parties.size()));
  // Recorders are held through unique_ptr so their addresses stay fixed while the vector grows.
  // Each started call keeps the raw pointer it was given.
  std::vector<std::unique_ptr<CallbackRecorder>> recs;
  for (const auto& start : parties) {
    recs.push_back(std::make_unique<CallbackRecorder>());
    (void)take(start(room, recs.back().get()));
  }
  std::vector<Completion> out;
  // Waiting starts only after every call is started, because the parties must all be in the room
  // at once. Completions come back in start order, one per recorder, and `.at(0)` throws if none
  // arrived.
  for (auto& r : recs) out.push_back(r->wait_for(1).at(0));
  return out;
}

// Returns a pointer into `done`, valid only while that vector lives.
const Completion* first_failure(const std::vector<Completion>& done) {
  for (const auto& c : done)
    if (c.result.code != 0) return &c;
  return nullptr;
}

// One (2, 3) key generation, party 0 sampling.
std::vector<Completion> keygen_2_of_3(LocalRelay& relay, const std::vector<Identity>& ids) {
  std::vector<Start> calls;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The lambda captures relay and ids by reference. This holds because run_room calls it before
    // keygen_2_of_3 returns. Every call passes all three ids, its own included.
    calls.push_back([&relay, &ids, i](const std::string& room, CallbackRecorder* rec) {
      std::vector<ConstStr> all;
      for (const auto& id : ids) all.push_back(cstr(id.id));
      // Party 0 samples the key and the others receive it; both functions share one signature, so
      // one call site serves all three.
      auto fn = i == 0 ? &velto_exportable_ed25519_sample_key : &velto_exportable_ed25519_receive_key;
      // The leading arguments are n = 3 and t = 2.
      return fn(3, 2, cstr(ids[i].secret), cstr(room), cstr(relay.host()), ConstStrArray{all.data(), all.size()},
                &CallbackRecorder::double_cb, rec);
    });
  }
  return run_room(relay, calls);
}

// A bench body over a fresh (2, 3) key; `iteration` returns false to stop.
template <class Iteration>
void with_key(benchmark::State& state, Iteration iteration) {
  // The relay, the identities and the key are made once, outside the timed loop. Each iteration
  // then reuses them in a new room.
  LocalRelay relay;
  const std::vector<Identity> ids = {new_identity(), new_identity(), new_identity()};
  const auto key = keygen_2_of_3(relay, ids);
  if (const Completion* failed = first_failure(key)) {
    state.SkipWithError(failed->result.message.c_str());
    return;
  }
  std::vector<std::string> shares;
  // Share texts are taken in party order, so shares[i] belongs to ids[i].
  for (const auto& c : key) shares.push_back(*c.second);
  for (auto _ : state) {
    // `iteration` has already reported its error through SkipWithError; breaking stops timing any
    // further rounds.
    if (!iteration(relay, ids, shares)) break;
  }
}

bool succeeded(benchmark::State& state, const std::vector<Completion>& done) {
  if (const Completion* failed = first_failure(done)) {
    state.SkipWithError(failed->result.message.c_str());
    return false;
  }
  return true;
}

void BM_ExportableKeygen2of3(benchmark::State& state) {
  LocalRelay relay;
  const std::vector<Identity> ids = {new_identity(), new_identity(), new_identity()};
  for (auto _ : state) {
    // Each iteration runs a whole key generation in a new room with the same three identities.
    if (!succeeded(state, keygen_2_of_3(relay, ids))) break;
  }
}
BENCHMARK(BM_ExportableKeygen2of3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportableSign2of3(benchmark::State& state) {
  const std::string message(64, 'a');
  with_key(state, [&](LocalRelay& relay, const std::vector<Identity>&, const std::vector<std::string>& shares) {
    std::vector<Start> calls;
    // Only parties 0 and 1 take part, the threshold of 2. They sign a message of 64 'a'
    // characters.
    for (std::size_t i = 0; i < 2; ++i) {
      calls.push_back([&, i](const std::string& room, CallbackRecorder* rec) {
        return velto_exportable_ed25519_sign(cstr(shares[i]), cstr(message), cstr(room), cstr(relay.host()),
                                             &CallbackRecorder::single_cb, rec);
      });
    }
    return succeeded(state, run_room(relay, calls));
  });
}
BENCHMARK(BM_ExportableSign2of3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportableExportTwoParties(benchmark::State& state) {
  with_key(state, [&](LocalRelay& relay, const std::vector<Identity>& ids, const std::vector<std::string>& shares) {
    std::vector<Start> calls;
    for (std::size_t i = 0; i < 2; ++i) {
      // Both exporting parties pass party 1's id.
      calls.push_back([&, i](const std::string& room, CallbackRecorder* rec) {
        return velto_exportable_ed25519_export_full_private_key(cstr(shares[i]), cstr(ids[1].id), cstr(room),
                                                                cstr(relay.host()), &CallbackRecorder::single_cb,
                                                                rec);
      });
    }
    return succeeded(state, run_room(relay, calls));
  });
}
BENCHMARK(BM_ExportableExportTwoParties)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportableOfflineExport3(benchmark::State& state) {
  with_key(state, [&](LocalRelay&, const std::vector<Identity>&, const std::vector<std::string>& shares) {
    std::vector<ConstStr> texts;
    for (const auto& s : shares) texts.push_back(cstr(s));
    // `out` starts empty and is freed on every iteration, whether or not the export succeeded.
    HeapString out{nullptr, 0};
    const auto r = take(velto_exportable_ed25519_offline_export_full_private_key(
        ConstStrArray{texts.data(), texts.size()}, &out));
    velto_dealloc_heap_string(out.ptr, out.len);
    if (r.code != 0) {
      state.SkipWithError(r.message.c_str());
      return false;
    }
    return true;
  });
}
// Timed without UseRealTime, unlike the room-based benchmarks, because this export runs on the
// calling thread.
BENCHMARK(BM_ExportableOfflineExport3)->Unit(benchmark::kMicrosecond);

}  // namespace exportable_ed25519_ops_bench
