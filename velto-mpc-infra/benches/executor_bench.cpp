// Messages per second through executors and managers: n parties in one
// process over the in-memory network, each round every party sends a
// 32-byte value to all others and collects one from each.
#include "velto-mpc-infra/async/asio.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "velto-mpc-infra/async/runtime.hpp"
#include "velto-mpc-infra/buffered_poll.hpp"
#include "velto-mpc-infra/executor.hpp"
#include "velto-mpc-infra/manager.hpp"
#include "velto-mpc-infra/memory_communicator.hpp"

namespace executor_bench {

namespace asio = boost::asio;
using namespace velto;

// One party: its manager on the party task's strand (as the library's
// operations start it) or, for comparison, on a strand of its own.
asio::awaitable<void> party(std::shared_ptr<Communicator> link, std::vector<PartyId> ids, int rounds,
                            bool session_strand) {
  ExecutorBuilder builder(std::move(link));
  auto root = build_executor(builder, root_uc_tag(), ids);
  const auto strand = co_await asio::this_coro::executor;
  auto manager = session_strand ? spawn_session_manager(strand, std::move(builder))
                                : spawn_executor_manager(std::move(builder));
  {
    ProtocolExecutor exec = std::move(*root);
    crypto::ByteArray<32> value{};
    for (int r = 0; r < rounds; ++r) {
      value[0] = static_cast<std::uint8_t>(r);
      if (!exec.send_to_all(value)) throw std::runtime_error("send failed");
      auto got = co_await collect_map<crypto::ByteArray<32>>(exec);
      if (!got) throw std::runtime_error(got.error()->display());
    }
  }
  auto done = co_await manager.join();
  if (!done) throw std::runtime_error(done.error().display());
  if (!*done) throw std::runtime_error(done->error().display());
}

// `sessions` independent sessions of `n` parties each, all at once.
void run_sessions(async::Runtime& rt, std::uint16_t n, int rounds, int sessions, bool session_strand) {
  std::vector<PartyId> ids;
  for (std::uint16_t i = 1; i <= n; ++i) ids.push_back(PartyId::unchecked(i));
  std::vector<async::JoinHandle<void>> handles;
  for (int s = 0; s < sessions; ++s) {
    auto network = InMemoryNetwork::create(ids);
    for (const PartyId id : ids)
      handles.push_back(async::spawn_task(rt.executor(), party(network->link(id), ids, rounds, session_strand)));
  }
  rt.block_on([](std::vector<async::JoinHandle<void>> hs) -> asio::awaitable<void> {
    for (auto& h : hs) {
      auto r = co_await h.join();
      if (!r) throw std::runtime_error(r.error().display());
    }
  }(std::move(handles)));
}

void BM_BroadcastRounds(benchmark::State& state) {
  const auto n = static_cast<std::uint16_t>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  async::Runtime rt(static_cast<std::size_t>(state.range(2)));
  const bool session_strand = state.range(3) != 0;
  for (auto _ : state) run_sessions(rt, n, rounds, 1, session_strand);
  const double messages = static_cast<double>(n) * (n - 1) * rounds;
  state.counters["messages/s"] =
      benchmark::Counter(messages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// threads 0: one worker per hardware thread (the library's runtime); 1: a
// single worker, which shows the cost without cross-thread wake-ups (small
// sessions are latency-bound: each round is a chain of hand-offs).
// session_strand 1: the manager shares its party's strand (the library's
// way); 0: the manager on a strand of its own, every hand-off between a
// party's task and its manager a wake-up of another strand.
BENCHMARK(BM_BroadcastRounds)
    ->ArgNames({"parties", "rounds", "threads", "session_strand"})
    ->Args({3, 2000, 0, 1})->Args({3, 2000, 1, 1})->Args({64, 20, 0, 1})->Args({64, 20, 1, 1})
    ->Args({3, 2000, 0, 0})->Args({3, 2000, 1, 0})->Args({64, 20, 0, 0})->Args({64, 20, 1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One 3-party session among others that run at the same time on the same
// runtime (8 sessions in all, each party a task): the messages/s of all of
// them together, so that the cost of one session's hand-offs shows beside
// busy neighbours rather than on an otherwise idle runtime.
void BM_BroadcastRoundsBusyRuntime(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  async::Runtime rt(static_cast<std::size_t>(state.range(1)));
  const bool session_strand = state.range(2) != 0;
  constexpr int kRounds = 500;
  for (auto _ : state) run_sessions(rt, 3, kRounds, sessions, session_strand);
  const double messages = 6.0 * kRounds * sessions;
  state.counters["messages/s"] =
      benchmark::Counter(messages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BroadcastRoundsBusyRuntime)
    ->ArgNames({"sessions", "threads", "session_strand"})
    ->Args({8, 0, 1})->Args({8, 1, 1})->Args({8, 0, 0})->Args({8, 1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace executor_bench
