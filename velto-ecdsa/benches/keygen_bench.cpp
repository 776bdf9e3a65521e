// Distributed key generation: n parties in one process over the in-memory
// network, each running the fresh key generation (joint tag, shares,
// committed proofs, consistency check); and the closing checks of one party
// alone. One worker thread, so the wall time
// is the parties' work added up; "per_party" divides it by n, and
// "per_party_x_secp256k1_sign" sets that against one libsecp256k1 signature
// timed in the same run.
#include "velto-mpc-infra/async/asio.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "crypto/chacha.hpp"
#include "velto-ecdsa/benches/secp256k1_anchor.hpp"
#include "velto-ecdsa/keygen.hpp"
#include "velto-ecdsa/lagrange.hpp"
#include "velto-mpc-infra/async/runtime.hpp"
#include "velto-mpc-infra/executor.hpp"
#include "velto-mpc-infra/manager.hpp"
#include "velto-mpc-infra/memory_communicator.hpp"

namespace keygen_bench {

namespace asio = boost::asio;
using namespace velto;

asio::awaitable<void> party(std::shared_ptr<Communicator> link, std::vector<PartyId> ids, std::uint16_t threshold) {
  ExecutorBuilder builder(std::move(link));
  auto root = build_executor(builder, root_uc_tag(), ids);
  auto manager = spawn_executor_manager(std::move(builder));
  auto key = co_await ecdsa::ecdsa_keygen_handler_latest(std::move(*root), threshold);
  if (!key) throw std::runtime_error(key.error()->display());
  benchmark::DoNotOptimize(key->public_key);
  auto done = co_await manager.join();
  if (!done || !*done) throw std::runtime_error("manager failed");
}

void BM_Keygen(benchmark::State& state) {
  const auto threshold = static_cast<std::uint16_t>(state.range(0));
  const auto n = static_cast<std::uint16_t>(state.range(1));
  async::Runtime rt(1);
  std::vector<PartyId> ids;
  for (std::uint16_t i = 1; i <= n; ++i) ids.push_back(PartyId::unchecked(i));
  (void)bench::secp256k1_sign_seconds();
  const bench::LoopClock clock;
  for (auto _ : state) {
    auto network = InMemoryNetwork::create(ids);
    std::vector<async::JoinHandle<void>> handles;
    for (const PartyId id : ids) {
      handles.push_back(async::spawn_task(rt.executor(), party(network->link(id), ids, threshold)));
    }
    rt.block_on([](std::vector<async::JoinHandle<void>> hs) -> asio::awaitable<void> {
      for (auto& h : hs) {
        auto r = co_await h.join();
        if (!r) throw std::runtime_error(r.error().display());
      }
    }(std::move(handles)));
  }
  state.counters["per_party"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  bench::report_against_secp256k1_sign(state, "per_party_x_secp256k1_sign", clock.seconds_per_iteration(state) / n);
}

// The closing checks of one party on their own, on n − 1 honest opened
// proofs and n shares of one polynomial: in one combination
// (check_keygen_openings) and as two separate checks (the proofs' batch, then
// lagrange_sums_agree), as before they were joined.
struct ClosingInput {
  std::vector<PartyId> ids;
  std::uint16_t threshold;
  ecdsa::OpenedDlogProofs opened;
  crypto::Point own_share;

  ClosingInput(std::uint16_t t, std::uint16_t n) : threshold(t) {
    crypto::ChaCha8Rng rng(crypto::ByteArray<32>{7});
    const std::vector<crypto::Scalar> f = ecdsa::keygen_polynomial(crypto::Scalar::random(rng), t, rng);
    for (std::uint16_t i = 1; i <= n; ++i) ids.push_back(PartyId::unchecked(i));
    own_share = crypto::Point::base_mul(ecdsa::polynomial_eval_at(f, ids[0]));
    for (std::size_t k = 1; k < ids.size(); ++k) {
      opened.provers.push_back(ids[k]);
      opened.proofs.push_back(ecdsa::dlog_prove(ecdsa::polynomial_eval_at(f, ids[k]), crypto::Scalar::random(rng),
                                                opened.tag, ids[k]));
    }
  }
};

void BM_KeygenClosingChecks(benchmark::State& state) {
  const ClosingInput in(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)));
  for (auto _ : state) {
    auto key = ecdsa::check_keygen_openings(in.opened, in.ids, in.threshold, in.ids[0], in.own_share);
    if (!key) state.SkipWithError("honest openings refused");
    benchmark::DoNotOptimize(key);
  }
}

void BM_KeygenClosingChecksSeparate(benchmark::State& state) {
  const ClosingInput in(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)));
  PartyMap<crypto::Point> shares = in.opened.public_shares();
  shares.insert(in.ids[0], in.own_share);
  ecdsa::WeightedPoints scratch;
  for (auto _ : state) {
    if (!in.opened.verify()) state.SkipWithError("honest proofs refused");
    auto key = ecdsa::lagrange_sums_agree(in.ids, in.threshold, shares, scratch);
    if (!key) state.SkipWithError("honest shares refused");
    benchmark::DoNotOptimize(key);
  }
}

BENCHMARK(BM_KeygenClosingChecks)->ArgNames({"t", "n"})->Args({2, 3})->Args({3, 5})->Args({16, 31})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeygenClosingChecksSeparate)->ArgNames({"t", "n"})->Args({2, 3})->Args({3, 5})->Args({16, 31})->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Keygen)->ArgNames({"t", "n"})->Args({2, 3})->Args({3, 5})->Args({16, 31})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace keygen_bench
