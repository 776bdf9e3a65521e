#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <span>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "crypto/secp256k1_msm.hpp"

namespace velto::crypto {
namespace secp256k1_bench {

struct BenchRng {
  std::mt19937_64 rng{42};
  void fill_bytes(MutByteSpan out) {
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  }
};

Scalar random_scalar() {
  static BenchRng g;
  return Scalar::random(g);
}

void BM_ScalarAdd(benchmark::State& state) {
  Scalar a = random_scalar();
  const Scalar b = random_scalar();
  for (auto _ : state) {
    a = a + b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ScalarAdd);

void BM_ScalarMul(benchmark::State& state) {
  Scalar a = random_scalar();
  const Scalar b = random_scalar();
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ScalarMul);

// By a party id (Horner steps of the sharing polynomial).
void BM_ScalarMulU64(benchmark::State& state) {
  Scalar a = random_scalar();
  for (auto _ : state) {
    a = a.mul_u64(31);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ScalarMulU64);

void BM_ScalarInvert(benchmark::State& state) {
  Scalar a = random_scalar();
  for (auto _ : state) {
    a = a.invert();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ScalarInvert);

void BM_ScalarInvertVartime(benchmark::State& state) {
  Scalar a = random_scalar();
  for (auto _ : state) {
    a = a.invert_vartime();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ScalarInvertVartime);

void BM_ScalarFromBytesWide(benchmark::State& state) {
  ByteArray<64> w;
  BenchRng g;
  g.fill_bytes(w);
  for (auto _ : state) {
    benchmark::DoNotOptimize(w);
    Scalar s = Scalar::from_bytes_wide(w);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ScalarFromBytesWide);

void BM_PointBaseMul(benchmark::State& state) {
  const Scalar k = random_scalar();
  for (auto _ : state) {
    Point p = Point::base_mul(k);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PointBaseMul);

void BM_PointMul(benchmark::State& state) {
  const Point p = Point::base_mul(random_scalar());
  const Scalar k = random_scalar();
  for (auto _ : state) {
    Point r = p * k;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PointMul);

void BM_PointAdd(benchmark::State& state) {
  const Point p = Point::base_mul(random_scalar());
  const Point q = Point::base_mul(random_scalar());
  for (auto _ : state) {
    Point r = p + q;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PointAdd);

// A field element from 32 random bytes.
secp256k1_vartime::Fe random_fe(BenchRng& g) {
  ByteArray<32> bytes;
  g.fill_bytes(bytes);
  return secp256k1_vartime::Fe::from_bytes(bytes.data());
}

void BM_FieldMul(benchmark::State& state) {
  BenchRng g;
  secp256k1_vartime::Fe a = random_fe(g);
  const secp256k1_vartime::Fe b = random_fe(g);
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FieldMul);

// One square root, and two taken together (per call, so the pair's figure is
// for two roots).
void BM_FieldSqrt(benchmark::State& state) {
  BenchRng g;
  secp256k1_vartime::Fe a = random_fe(g);
  for (auto _ : state) {
    auto r = secp256k1_vartime::sqrt(a);
    benchmark::DoNotOptimize(r);
    a = a + secp256k1_vartime::Fe::from_u64(1);
  }
}
BENCHMARK(BM_FieldSqrt);

void BM_FieldSqrtPair(benchmark::State& state) {
  BenchRng g;
  secp256k1_vartime::Fe a = random_fe(g);
  secp256k1_vartime::Fe b = random_fe(g);
  for (auto _ : state) {
    auto r = secp256k1_vartime::sqrt_pair(a, b);
    benchmark::DoNotOptimize(r);
    a = a + secp256k1_vartime::Fe::from_u64(1);
    b = b + secp256k1_vartime::Fe::from_u64(1);
  }
}
BENCHMARK(BM_FieldSqrtPair);

// n random terms, the same for every benchmark of one size.
struct MultiMulInput {
  std::vector<Scalar> ks;
  std::vector<Point> ps;
  explicit MultiMulInput(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      ks.push_back(random_scalar());
      ps.push_back(Point::base_mul(random_scalar()));
    }
  }
};

// The sum as it was computed before the variable-time code: one
// constant-time libsecp256k1 multiplication per term and one combine.
Point multi_mul_per_term(std::span<const Scalar> ks, std::span<const Point> ps) {
  std::vector<Point> products;
  products.reserve(ks.size());
  for (std::size_t i = 0; i < ks.size(); ++i) products.push_back(ps[i] * ks[i]);
  return Point::sum(products);
}

using MultiMulFn = Point (*)(std::span<const Scalar>, std::span<const Point>);

// "per_term_x_ref" sets the time against multi_mul_per_term on the same input,
// timed in the same run (the reference is measured once per size).
void run_multi_mul(benchmark::State& state, MultiMulFn f) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const MultiMulInput in(n);
  const auto reference_seconds = [&] {
    constexpr int kRounds = 5;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(multi_mul_per_term(in.ks, in.ps));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
  }();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Point r = f(in.ks, in.ps);
    benchmark::DoNotOptimize(r);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["per_term_ref_us"] = benchmark::Counter(reference_seconds * 1e6);
  state.counters["x_per_term_ref"] = benchmark::Counter(seconds / reference_seconds);
}

// Sizes: 8 and 64; 3, 5, 16 (Lagrange windows and the first window at
// (16,31)); 31 (the dual-code check at (16,31)); 5 and 61 (the batched proof
// check at (3,5) and (16,31): 2·(n − 1) + 1 terms); then the bucket range.
void BM_PointMultiMul(benchmark::State& state) { run_multi_mul(state, &Point::multi_mul); }
BENCHMARK(BM_PointMultiMul)->Arg(3)->Arg(5)->Arg(8)->Arg(16)->Arg(31)->Arg(61)->Arg(64)->Arg(256);

void BM_PointMultiMulPerTerm(benchmark::State& state) { run_multi_mul(state, &multi_mul_per_term); }
BENCHMARK(BM_PointMultiMulPerTerm)->Arg(8)->Arg(64);

// The two algorithms side by side around the crossover (kPippengerFrom).
void BM_MultiMulStrauss(benchmark::State& state) { run_multi_mul(state, &secp256k1_vartime::multi_mul_strauss); }
void BM_MultiMulPippenger(benchmark::State& state) {
  run_multi_mul(state, &secp256k1_vartime::multi_mul_pippenger);
}
BENCHMARK(BM_MultiMulStrauss)->Arg(32)->Arg(64)->Arg(128)->Arg(160)->Arg(256)->Arg(512);
BENCHMARK(BM_MultiMulPippenger)->Arg(32)->Arg(64)->Arg(128)->Arg(160)->Arg(256)->Arg(512);

// The lane sum (AVX-512 IFMA) beside the scalar Strauss and the per-term
// products at the keygen's sizes (3 to 61 terms) and above, and beside the
// buckets from their crossover on.
void BM_MultiMulLanes(benchmark::State& state) {
  if (!secp256k1_vartime::lanes_available()) {
    state.SkipWithError("no AVX-512 IFMA on this machine");
    return;
  }
  run_multi_mul(state, &secp256k1_vartime::multi_mul_lanes);
}
BENCHMARK(BM_MultiMulLanes)->Arg(1)->Arg(2)->Arg(3)->Arg(9)->Arg(16)->Arg(31)->Arg(61)->Arg(128)->Arg(160)->Arg(256)->Arg(512)->Arg(2048)->Arg(4096);
BENCHMARK(BM_MultiMulStrauss)->Arg(1)->Arg(2)->Arg(3)->Arg(9)->Arg(16)->Arg(31)->Arg(61);
BENCHMARK(BM_MultiMulPippenger)->Arg(2048)->Arg(4096);
BENCHMARK(BM_PointMultiMulPerTerm)->Arg(3)->Arg(9)->Arg(16)->Arg(31)->Arg(61)->Arg(128);

void BM_PointFromCompressed(benchmark::State& state) {
  const ByteArray<33> c = Point::base_mul(random_scalar()).to_compressed();
  for (auto _ : state) {
    auto p = Point::from_compressed(c);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PointFromCompressed);

void BM_PointToCompressed(benchmark::State& state) {
  const Point p = Point::base_mul(random_scalar());
  for (auto _ : state) {
    auto c = p.to_compressed();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_PointToCompressed);

}  // namespace secp256k1_bench
}  // namespace velto::crypto
