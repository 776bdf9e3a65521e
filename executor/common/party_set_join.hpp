// The keygen-type join of the operations whose party set is named by keygen
// ids (reshare and import of every scheme), and the run of a renewing
// operation once it has joined.
#pragma once

#include "velto-mpc-infra/async/asio.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "executor/common/operation_result.hpp"
#include "executor/common/keygen_ids.hpp"
#include "executor/common/operation_args.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/error.hpp"
#include "executor/lib/dispatch.hpp"
#include "executor/lib/drivers.hpp"
#include "executor/relay/ws.hpp"
#include "noise-kk/keys.hpp"
#include "server-tools/relay_uri.hpp"
#include "server-tools/room_uuid.hpp"

namespace velto::executor {

// A keygen-type driver given keygen ids always returns the session's party map.
inline constexpr std::string_view kNoPartyMapPanic = "Bug! We passed a Set, so we should have a map ready";

// Joins the room of the party set `keygen_ids` (`n` of them, counted and
// checked by the caller) with threshold `t` under `operation`, and appends
// `binding` (the scheme's label or the operation name) to the session
// hasher: the run, ready for its handlers.
template <class T>
boost::asio::awaitable<std::expected<VersionedHandlers<T>, ExecutorFailure>> join_party_set(
    server_tools::HostAuthority host, server_tools::RoomUuid room, noise::NoiseKeyPair own,
    const KeygenIdSet& keygen_ids, std::uint16_t n, std::uint16_t t, std::string_view operation,
    std::string_view binding, RelayTimings timings) {
  std::vector<noise::PublicKey> keys(keygen_ids.begin(), keygen_ids.end());
  auto driven = co_await drive_keygen_type<T>(std::move(host), room, std::move(own), std::move(keys), n, t, operation,
                                              timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  if (!driven->party_keys) panic(std::string(kNoPartyMapPanic));
  driven->session.setup.session_hasher().update(crypto::as_bytes(binding));
  co_return std::move(*driven);
}

// A new party of a reshare: listed among the keygen ids, their count
// checked, the room joined. Takes the host and key pair out of `args`.
template <class T>
boost::asio::awaitable<std::expected<VersionedHandlers<T>, ExecutorFailure>> join_reshare_new_party_set(
    IdentityArgs& args, std::string_view operation, std::string_view binding) {
  if (auto listed = check_own_party_listed(args.own.public_key(), args.keygen_ids); !listed) {
    co_return std::unexpected(std::move(listed.error()));
  }
  auto n = check_party_set_size(args.keygen_ids.size());
  if (!n) co_return std::unexpected(std::move(n.error()));
  co_return co_await join_party_set<T>(std::move(args.host), args.room, std::move(args.own), args.keygen_ids, *n,
                                       args.threshold, operation, binding, args.timings);
}

// Import, both roles: the own key added to the party set, its size checked,
// the room joined. Takes the host, key pair and ids out of `args`.
template <class T>
boost::asio::awaitable<std::expected<VersionedHandlers<T>, ExecutorFailure>> join_import_party_set(
    IdentityArgs& args, std::string_view operation, std::string_view binding) {
  args.keygen_ids.insert(args.own.public_key());
  auto n = check_party_set_size(args.keygen_ids.size());
  if (!n) co_return std::unexpected(std::move(n.error()));
  co_return co_await join_party_set<T>(std::move(args.host), args.room, std::move(args.own), args.keygen_ids, *n,
                                       args.threshold, operation, binding, args.timings);
}

// A joined renewing operation (refresh, reshare, import): `handler` is its
// only handler, served from `version` on; the renewed share becomes the
// keygen-type outputs through `output`.
template <class T, class Handler, class Output>
boost::asio::awaitable<OperationResult<DoubleOutput>> run_renewal(VersionedHandlers<T> run, Version version,
                                                                          Handler handler, Output output) {
  register_handler(run, version, std::move(handler));
  auto renewed = co_await dispatch_versioned(std::move(run));
  if (!renewed) co_return std::unexpected(std::move(renewed.error()));
  co_return output(*renewed);
}

}  // namespace velto::executor
