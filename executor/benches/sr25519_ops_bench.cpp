// Wall-clock time of whole sr25519 key generations and signings through the
// function interface, set beside the same Ed25519 operations (see
// relay_ops_bench.hpp). The protocol rounds alone, and the Merlin signing
// challenge, are measured by velto-frost-sr25519's benchmark.
#include <benchmark/benchmark.h>

#include <string>

#include "executor/benches/relay_ops_bench.hpp"

namespace sr25519_ops_bench {

using velto::executor::bench::BM_Keygen;
using velto::executor::bench::CallbackRecorder;
using velto::executor::bench::cstr;
using velto::executor::bench::sign_bench;

void BM_Sr25519Sign(benchmark::State& state) {
  sign_bench<&velto_sr25519_keygen>(state, [](const std::string& share, const std::string& message,
                                              const std::string& room, const std::string& host, CallbackRecorder* rec) {
    return velto_sr25519_sign(cstr(share), cstr(message), cstr(room), cstr(host), ConstStrArray{nullptr, 0},
                              &CallbackRecorder::single_cb, rec);
  });
}

void BM_Ed25519Sign(benchmark::State& state) {
  sign_bench<&velto_ed25519_keygen>(state, [](const std::string& share, const std::string& message,
                                              const std::string& room, const std::string& host, CallbackRecorder* rec) {
    return velto_ed25519_sign(cstr(share), cstr(message), cstr(room), cstr(host), U32Array{nullptr, 0},
                              &CallbackRecorder::single_cb, rec);
  });
}

BENCHMARK(BM_Keygen<&velto_sr25519_keygen>)->Name("BM_Sr25519Keygen")->Args({2, 3})->Args({3, 5})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Keygen<&velto_ed25519_keygen>)->Name("BM_Ed25519Keygen")->Args({2, 3})->Args({3, 5})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sr25519Sign)->Args({2, 3})->Args({3, 5})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ed25519Sign)->Args({2, 3})->Args({3, 5})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace sr25519_ops_bench
