// What a session costs through the local relay before and around its
// protocol: the room creation, each party's connection (TCP, TLS, websocket
// upgrade), the party list, the pairwise Noise handshakes, the version
// agreement and the close, with a handler that sends nothing (rounds = 0) or
// the dummy protocol's two rounds (rounds = 2). A (2, 3) keygen-type session
// has three parties, a 2-of-3 sign-type session two. The parties run on the
// library runtime as the function interface starts them, and the room is
// created through velto_create_room, so the figures compare directly with
// BM_Keygen2of3/ecdsa and BM_Sign2of3/ecdsa, whose protocols take the place
// of the handler. "x_secp256k1_sign" is the wall time over one libsecp256k1
// signature timed in the same run.
#include "velto-mpc-infra/async/asio.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "executor/lib/drivers.hpp"
#include "executor/lib/runtime.hpp"
#include "executor/testing/dispatch_fixtures.hpp"
#include "executor/testing/local_relay.hpp"
#include "velto-ecdsa/benches/secp256k1_anchor.hpp"

namespace relay_session_bench {

namespace asio = boost::asio;
using namespace velto;
using namespace velto::executor;
using namespace velto::executor::testing;

HandlerFuture<Ran> no_rounds(ProtocolExecutor root) {
  Ran ran{Version::V1_5_0, root.parties(), 0};
  co_return ran;
}

// The operation body's part: its label, its handler, the dispatch.
asio::awaitable<bool> dispatch(std::expected<VersionedHandlers<Ran>, ExecutorFailure> driven, bool two_rounds) {
  if (!driven) co_return false;
  const std::string label = "RELAY SESSION BENCH";
  driven->session.setup.session_hasher().update(crypto::as_bytes(label));
  if (two_rounds)
    register_handler(*driven, Version::V1_5_0, two_round_handler(Version::V1_5_0));
  else
    register_handler(*driven, Version::V1_5_0, &no_rounds);
  auto outcome = co_await dispatch_versioned(std::move(*driven));
  co_return outcome.has_value();
}

// The key pairs of the parties 1, 2 and 3, made once: the work of a session
// starts from keys that the caller already holds.
struct Keys {
  std::vector<noise::NoiseKeyPair> pairs = {keypair(1), keypair(2), keypair(3)};
  std::vector<noise::PublicKey> public_keys = {pairs[0].public_key(), pairs[1].public_key(), pairs[2].public_key()};
};

// Keygen-type: the three parties.
asio::awaitable<bool> keygen_party(server_tools::HostAuthority host, server_tools::RoomUuid room, const Keys& keys,
                                   std::size_t me, bool two_rounds) {
  auto driven = co_await drive_keygen_type<Ran>(std::move(host), std::move(room), keys.pairs[me], keys.public_keys, 3,
                                                2, "ecdsa_keygen");
  co_return co_await dispatch(std::move(driven), two_rounds);
}

// Sign-type: the first two parties of a share held by the three.
asio::awaitable<bool> sign_party(server_tools::HostAuthority host, server_tools::RoomUuid room, const Keys& keys,
                                 std::size_t me, bool two_rounds) {
  PartyKeys share;
  for (std::uint16_t i = 0; i < 3; ++i) share.emplace(pid(i + 1), keys.public_keys[i]);
  auto driven = co_await drive_sign_type<Ran>(std::move(host), std::move(room), keys.pairs[me], std::move(share), 3, 2,
                                              "ecdsa_sign");
  co_return co_await dispatch(std::move(driven), two_rounds);
}

using Party = asio::awaitable<bool> (*)(server_tools::HostAuthority, server_tools::RoomUuid, const Keys&, std::size_t,
                                        bool);

// One room of `parties` members per iteration; the state's argument is the
// number of dummy rounds (0 or 2).
void session_bench(benchmark::State& state, Party party, std::uint8_t parties) {
  const bool two_rounds = state.range(0) == 2;
  LocalRelay relay;
  const auto host = server_tools::HostAuthority::with_tls(relay.host());
  async::Runtime& rt = library_runtime();
  const Keys keys;
  (void)velto::bench::secp256k1_sign_seconds();
  const velto::bench::LoopClock clock;
  for (auto _ : state) {
    const auto room = server_tools::parse_room_uuid(relay.new_room(parties));
    if (!room) {
      state.SkipWithError("no room");
      break;
    }
    std::vector<async::JoinHandle<bool>> handles;
    for (std::size_t me = 0; me < parties; ++me)
      handles.push_back(async::spawn_task(rt.executor(), party(host, *room, keys, me, two_rounds)));
    bool ok = true;
    for (const bool ran : join_all(rt, std::move(handles))) ok = ok && ran;
    if (!ok) {
      state.SkipWithError("a party failed");
      break;
    }
  }
  velto::bench::report_against_secp256k1_sign(state, "x_secp256k1_sign", clock.seconds_per_iteration(state));
}

void BM_KeygenSession2of3(benchmark::State& state) { session_bench(state, &keygen_party, 3); }
void BM_SignSession2of3(benchmark::State& state) { session_bench(state, &sign_party, 2); }
BENCHMARK(BM_KeygenSession2of3)->Arg(0)->Arg(2)->ArgName("rounds")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SignSession2of3)->Arg(0)->Arg(2)->ArgName("rounds")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace relay_session_bench
