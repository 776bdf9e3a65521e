/*
 * Benchmarks edwards25519 and ristretto255 scalar and point operations, multi-scalar
 * multiplication through the public calls and on decoded points, and X25519. The
 * multi-multiplication rows set their time against two libsodium anchors: one variable-base
 * multiplication and one Ed25519 signature. anchor_seconds measures each anchor once per process
 * and keeps it in a function-local static. A VsAnchors built just before the timing loop starts
 * the clock after those anchors have been measured, and report() turns the elapsed time into
 * counters per call and per term.
 */
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <span>
#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/edwards_msm.hpp"
#include "crypto/ristretto255.hpp"
#include "crypto/ristretto_msm.hpp"
#include "crypto/x25519.hpp"

namespace velto::crypto {
namespace ed25519_bench {

// A deterministic byte source for EdScalar::random and friends: each byte is the low 8 bits of one
// mt19937_64 output from seed 42, so every run uses the same scalars and points.
struct BenchRng {
  std::mt19937_64 eng{42};
  void fill_bytes(MutByteSpan out) {
    for (auto& b : out) b = static_cast<std::uint8_t>(eng());
  }
};

void BM_EdPointMul(benchmark::State& state) {
  BenchRng rng;
  const EdPoint p = EdPoint::base_mul(EdScalar::random(rng));
  const EdScalar k = EdScalar::random(rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(p * k);
  }
}
BENCHMARK(BM_EdPointMul);

void BM_EdPointBaseMul(benchmark::State& state) {
  BenchRng rng;
  const EdScalar k = EdScalar::random(rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EdPoint::base_mul(k));
  }
}
BENCHMARK(BM_EdPointBaseMul);

void BM_EdPointAdd(benchmark::State& state) {
  BenchRng rng;
  const EdPoint p = EdPoint::base_mul(EdScalar::random(rng));
  const EdPoint q = EdPoint::base_mul(EdScalar::random(rng));
  for (auto _ : state) {
    benchmark::DoNotOptimize(p + q);
  }
}
BENCHMARK(BM_EdPointAdd);

// Decoding includes the subgroup check, a full scalar multiplication.
void BM_EdPointDecode(benchmark::State& state) {
  BenchRng rng;
  // The encoding comes from a real multiple of the base point, so from_bytes succeeds and the full
  // check runs to the end each time.
  const ByteArray<32> enc = EdPoint::base_mul(EdScalar::random(rng)).to_bytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(EdPoint::from_bytes(enc));
  }
}
BENCHMARK(BM_EdPointDecode);

// Seconds per call of fn: the median of several short runs, taken once per
// anchor and process.
template <class Fn>
double median_seconds(Fn& fn) {
  // Nine runs of 100 calls each: for example, if the run averages sorted are 10, 11, 11, 12, 12,
  // 13, 14, 15 and 40 µs, the result is 12 µs, and the one slow run does not count.
  std::vector<double> runs;
  for (int r = 0; r < 9; ++r) {
    constexpr int kCalls = 100;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) fn();
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kCalls);
  }
  // nth_element puts the fifth smallest of the nine at index 4, which is the median, without
  // sorting the rest.
  std::nth_element(runs.begin(), runs.begin() + 4, runs.end());
  return runs[4];
}

// The anchors: libsodium's variable-base edwards25519 multiplication (one
// per term was the old multi_mul) and an Ed25519 signature, each one call
// on fixed inputs.
struct NoclampCall {
  ByteArray<32> p;
  ByteArray<32> k;
  // The product lands here; DoNotOptimize on it keeps the call from being optimised away.
  ByteArray<32> q{};
  NoclampCall() {
    BenchRng rng;
    p = EdPoint::base_mul(EdScalar::random(rng)).to_bytes();
    k = EdScalar::random(rng).to_bytes();
  }
  void operator()() {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(q.data(), k.data(), p.data()));
    benchmark::DoNotOptimize(q);
  }
};

struct SignCall {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  ByteArray<32> msg{1, 2, 3};
  ByteArray<64> sig{};
  SignCall() {
    const ByteArray<32> seed{7};
    crypto_sign_seed_keypair(pk, sk, seed.data());
  }
  void operator()() {
    crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk);
    benchmark::DoNotOptimize(sig);
  }
};

template <class Call>
double anchor_seconds() {
  // A function-local static, so the lambda runs once per Call type on first use, and later calls
  // return the cached time.
  static const double seconds = [] {
    // When libsodium cannot start, no anchor is timed and the cached value stays 0.0.
    if (sodium_init() < 0) return 0.0;
    Call call;
    return median_seconds(call);
  }();
  return seconds;
}

// Times the loop from construction on; reports the time per term, the ratio
// to one libsodium multiplication per term (the old cost) and the ratio of a
// whole call to one Ed25519 signature.
class VsAnchors {
 public:
  explicit VsAnchors(std::size_t terms) : terms_(terms) {
    // Calling the anchors first means their one-time measurement, about 900 calls each, happens
    // before start_ is read and is not counted in the benchmark's elapsed time.
    anchor_seconds<NoclampCall>();
    anchor_seconds<SignCall>();
    start_ = std::chrono::steady_clock::now();
  }

  void report(benchmark::State& state) const {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The elapsed time covers everything from construction to report, the framework's loop
    // included. For example, 2 ms over 100 iterations of 16 terms gives per_call = 20 µs and
    // per_term = 1.25 µs. vs_noclamp_per_term divides by one libsodium multiplication, and vs_sign
    // divides the whole call by one signature.
    const double per_call = elapsed / static_cast<double>(state.iterations());
    const double per_term = per_call / static_cast<double>(terms_);
    state.counters["per_term_us"] = per_term * 1e6;
    state.counters["vs_noclamp_per_term"] = per_term / anchor_seconds<NoclampCall>();
    state.counters["vs_sign"] = per_call / anchor_seconds<SignCall>();
  }

 private:
  std::size_t terms_;
  std::chrono::steady_clock::time_point start_;
};

// The anchors in their own rows (their ratios to themselves are about 1).
template <class Call>
void anchor_bench(benchmark::State& state) {
  Call call;
  // With one term per call, per_term equals per_call, so each anchor row sets its own loop against
  // its cached median.
  const VsAnchors timer(1);
  for (auto _ : state) call();
  timer.report(state);
}

void BM_SodiumScalarmultEd25519Noclamp(benchmark::State& state) { anchor_bench<NoclampCall>(state); }
BENCHMARK(BM_SodiumScalarmultEd25519Noclamp)->Unit(benchmark::kMicrosecond);

void BM_SodiumSignDetached(benchmark::State& state) { anchor_bench<SignCall>(state); }
BENCHMARK(BM_SodiumSignDetached)->Unit(benchmark::kMicrosecond);

// The public entry points, decoding and encoding included: state.range(0)
// random terms k·(r·base).
template <class Point, class MultiMul>
void multi_mul_bench(benchmark::State& state, MultiMul multi_mul) {
  BenchRng rng;
  std::vector<EdScalar> ks;
  std::vector<Point> ps;
  // The inputs are built before the VsAnchors, so drawing the scalars and the base multiplications
  // stays out of the measured time; every point is a multiple of the base point.
  for (int i = 0; i < state.range(0); ++i) {
    ks.push_back(EdScalar::random(rng));
    ps.push_back(Point::base_mul(EdScalar::random(rng)));
  }
  const VsAnchors timer(ks.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(multi_mul(std::span<const EdScalar>(ks), std::span<const Point>(ps)));
  }
  timer.report(state);
}

void BM_EdPointMultiMul(benchmark::State& state) { multi_mul_bench<EdPoint>(state, &EdPoint::multi_mul); }
BENCHMARK(BM_EdPointMultiMul)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_RistrettoMultiMul(benchmark::State& state) {
  multi_mul_bench<RistrettoPoint>(state, &ristretto_multi_mul_public);
}
BENCHMARK(BM_RistrettoMultiMul)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// The multi-scalar multiplication's own decodings of stored (already checked)
// encodings, beside BM_EdPointDecode's full check.
void BM_EdwardsDecodeTrusted(benchmark::State& state) {
  BenchRng rng;
  const ByteArray<32> enc = EdPoint::base_mul(EdScalar::random(rng)).to_bytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(edwards::from_ed25519_trusted(enc));
  }
}
BENCHMARK(BM_EdwardsDecodeTrusted);

void BM_EdwardsDecodeRistretto(benchmark::State& state) {
  BenchRng rng;
  const ByteArray<32> enc = RistrettoPoint::base_mul(EdScalar::random(rng)).to_bytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(edwards::from_ristretto(enc));
  }
}
BENCHMARK(BM_EdwardsDecodeRistretto);

// The two methods on decoded points, for the crossover
// (edwards::kPippengerFrom); argument 0 straus, 1 pippenger.
void BM_EdwardsMsmMethod(benchmark::State& state) {
  const auto method = state.range(0) == 0 ? edwards::MsmMethod::straus : edwards::MsmMethod::pippenger;
  BenchRng rng;
  std::vector<EdScalar> ks;
  std::vector<edwards::ExtPoint> ps;
  for (int i = 0; i < state.range(1); ++i) {
    ks.push_back(EdScalar::random(rng));
    // Points are decoded before the loop, so these rows time only the chosen method, not the
    // decoding that the public calls include.
    ps.push_back(edwards::from_ed25519_trusted(EdPoint::base_mul(EdScalar::random(rng)).to_bytes()));
  }
  const VsAnchors timer(ks.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(edwards::multi_mul(method, ks, ps));
  }
  timer.report(state);
}
// ArgsProduct gives 2 × 11 = 22 rows: each method at each size from 16 to 1,024 terms.
BENCHMARK(BM_EdwardsMsmMethod)
    ->ArgNames({"pippenger", "n"})
    ->ArgsProduct({{0, 1}, {16, 32, 64, 96, 128, 160, 192, 256, 384, 512, 1024}})
    ->Unit(benchmark::kMicrosecond);

void BM_EdScalarMul(benchmark::State& state) {
  BenchRng rng;
  const EdScalar a = EdScalar::random(rng);
  const EdScalar b = EdScalar::random(rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a * b);
  }
}
BENCHMARK(BM_EdScalarMul);

void BM_EdScalarInvert(benchmark::State& state) {
  BenchRng rng;
  const EdScalar a = EdScalar::random(rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.invert());
  }
}
BENCHMARK(BM_EdScalarInvert);

void BM_RistrettoMul(benchmark::State& state) {
  BenchRng rng;
  const RistrettoPoint p = RistrettoPoint::base_mul(EdScalar::random(rng));
  const EdScalar k = EdScalar::random(rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(p * k);
  }
}
BENCHMARK(BM_RistrettoMul);

void BM_RistrettoBaseMul(benchmark::State& state) {
  BenchRng rng;
  const EdScalar k = EdScalar::random(rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RistrettoPoint::base_mul(k));
  }
}
BENCHMARK(BM_RistrettoBaseMul);

void BM_X25519(benchmark::State& state) {
  const ByteArray<32> priv{1, 2, 3};
  // Fixed keys on both sides, so every iteration computes the same shared secret.
  const ByteArray<32> pub = x25519_base(ByteArray<32>{4, 5, 6});
  for (auto _ : state) {
    benchmark::DoNotOptimize(x25519(priv, pub));
  }
}
BENCHMARK(BM_X25519);

}  // namespace ed25519_bench
}  // namespace velto::crypto
