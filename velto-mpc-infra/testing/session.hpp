// Whole sessions in one process for the tests and benchmarks of the protocols:
// every party of a session as its own task over the in-memory network, each
// with its root executor and manager as an operation sets them up. Without
// GoogleTest: a fault of the harness itself (a manager task that threw) is
// thrown on, so that a test fails with its text and a benchmark stops with it.
#pragma once

#include "velto-mpc-infra/async/asio.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sised/party_id.hpp"
#include "velto-mpc-infra/async/runtime.hpp"
#include "velto-mpc-infra/executor.hpp"
#include "velto-mpc-infra/manager.hpp"
#include "velto-mpc-infra/memory_communicator.hpp"
#include "velto-mpc-infra/uc_tag.hpp"

namespace velto::testing {

namespace asio = boost::asio;

inline PartyId pid(std::uint16_t v) { return PartyId::unchecked(v); }

inline std::vector<PartyId> ids_1_to(std::uint16_t n) {
  std::vector<PartyId> out;
  for (std::uint16_t i = 1; i <= n; ++i) out.push_back(pid(i));
  return out;
}

// What one party ended with: its protocol's result and its manager's.
template <class R>
struct PartyOutcome {
  R result;
  ManagerResult manager;
};

// Where a party's manager runs: on the party task's strand, as the
// library's operations start it, or on a strand of its own.
enum class ManagerStrand { Session, Own };

// Drives one party as an operation does: builds the root executor over the
// party's link, starts the manager, runs the protocol with the root moved
// in, then awaits the manager. A manager task that threw makes this party's
// task throw.
template <class R, class Protocol>
asio::awaitable<PartyOutcome<R>> drive_party(std::shared_ptr<Communicator> link, std::vector<PartyId> ids,
                                             ExecutorLimits limits, Protocol protocol,
                                             ManagerStrand placement = ManagerStrand::Session) {
  ExecutorBuilder builder(std::move(link), limits);
  auto root = build_executor(builder, root_uc_tag(), ids);
  const auto strand = co_await asio::this_coro::executor;
  auto manager = placement == ManagerStrand::Session ? spawn_session_manager(strand, std::move(builder))
                                                     : spawn_executor_manager(std::move(builder));
  R result = co_await protocol(std::move(*root));
  auto joined = co_await manager.join();
  if (!joined) throw std::runtime_error("manager task: " + joined.error().display());
  co_return PartyOutcome<R>{std::move(result), std::move(*joined)};
}

// Runs `protocol(party id, root executor) -> awaitable<R>` for every party of
// `ids` over an in-memory network, each party as its own task. A party task
// that threw is thrown on here.
template <class R, class Protocol>
std::vector<PartyOutcome<R>> run_session(async::Runtime& rt, const std::vector<PartyId>& ids, Protocol protocol,
                                         InMemoryNetwork::Options options = {}, ExecutorLimits limits = {},
                                         std::shared_ptr<InMemoryNetwork>* network_out = nullptr,
                                         ManagerStrand placement = ManagerStrand::Session) {
  auto network = InMemoryNetwork::create(ids, options);
  if (network_out) *network_out = network;
  std::vector<async::JoinHandle<PartyOutcome<R>>> handles;
  for (const PartyId id : ids) {
    auto per_party = [protocol, id](ProtocolExecutor root) { return protocol(id, std::move(root)); };
    handles.push_back(
        async::spawn_task(rt.executor(), drive_party<R>(network->link(id), ids, limits, per_party, placement)));
  }
  return rt.block_on([](std::vector<async::JoinHandle<PartyOutcome<R>>> hs)
                         -> asio::awaitable<std::vector<PartyOutcome<R>>> {
    std::vector<PartyOutcome<R>> out;
    for (auto& h : hs) {
      auto r = co_await h.join();
      if (!r) throw std::runtime_error(r.error().display());
      out.push_back(std::move(*r));
    }
    co_return out;
  }(std::move(handles)));
}

// A session of the holders of `shares` (their `party_id`s form it), each
// party running `step(root, its share, its input)` with the input at its
// share's index; the protocols' results in the order of `shares`.
template <class R, class Share, class Input, class Step>
std::vector<R> run_per_holder(async::Runtime& rt, const std::vector<Share>& shares, const std::vector<Input>& inputs,
                              Step step) {
  std::vector<PartyId> ids;
  for (const auto& s : shares) ids.push_back(s.party_id);
  auto outcomes = run_session<R>(rt, ids, [&shares, &inputs, step](PartyId me, ProtocolExecutor root) {
    std::size_t i = 0;
    while (shares[i].party_id != me) ++i;
    return step(std::move(root), shares[i], inputs[i]);
  });
  std::vector<R> out;
  for (auto& o : outcomes) out.push_back(std::move(o.result));
  return out;
}

}  // namespace velto::testing
