// Wall-clock time of whole BIP340 key generations and signings through the
// function interface (see relay_ops_bench.hpp), in the same run as the
// Ed25519 and sr25519 figures of sr25519_ops_bench.cpp. The FROST rounds
// alone are measured by velto-frost-bip340's benchmark.
#include <benchmark/benchmark.h>

#include <string>

#include "executor/benches/relay_ops_bench.hpp"

namespace bip340_ops_bench {

using velto::executor::bench::BM_Keygen;
using velto::executor::bench::CallbackRecorder;
using velto::executor::bench::cstr;
using velto::executor::bench::sign_bench;

void BM_Bip340Sign(benchmark::State& state) {
  sign_bench<&velto_bip340_keygen>(state, [](const std::string& share, const std::string& message,
                                             const std::string& room, const std::string& host, CallbackRecorder* rec) {
    return velto_bip340_sign(cstr(share), cstr(message), &CallbackRecorder::single_cb, cstr(room), cstr(host),
                             U32Array{nullptr, 0}, cstr(""), rec);
  });
}

BENCHMARK(BM_Keygen<&velto_bip340_keygen>)->Name("BM_Bip340Keygen")->Args({2, 3})->Args({3, 5})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bip340Sign)->Args({2, 3})->Args({3, 5})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace bip340_ops_bench
