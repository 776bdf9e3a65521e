// The operation bodies of refresh, reshare (both roles) and import (both
// roles) of a family on the shared renewal road, written once over the
// family's traits: the traits of its handlers (renewal_road.hpp) and what
// the bodies add. Each body checks what it can before the room is joined,
// joins it through one of the drivers, binds its label (and for refresh the
// group key) into the session hasher after the driver's n and t, registers
// its one handler (the road's) under the family's version and runs the
// versioned dispatch; the renewed share becomes the keygen-type outputs. The
// operation task (ffi::spawn_operation) turns the outcome into the one
// callback. Both roles of reshare and of import join under the same
// operation name and bind the same label, so their channels agree; their
// party set is given by keygen ids.
//
// Traits O add:
//   O::ImporterArgs                 the importer's inputs (an IdentityArgs
//                                   `identity` and the key), handed to
//                                   O::imported_key whole
//   O::kVersion                     the version the handlers are served from
//   O::kOperations                  relay operation names and bound labels
//   O::kCountsPartySetFirst         whether a remaining party of a reshare
//                                   counts the keygen ids before its other
//                                   checks (else after them)
//   O::output(share)                the keygen-type outputs
//   O::checked_key(share)           the share's key share, or the failure
//                                   that refuses the share (a pointer to the
//                                   key share, or a MaybeBorrowed of it)
//   O::refresh_bind(hasher, key)    what refresh binds after n and t
#pragma once

#include "velto-mpc-infra/async/asio.hpp"

#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "executor/common/operation_args.hpp"
#include "executor/common/operation_result.hpp"
#include "executor/common/party_set_join.hpp"
#include "executor/common/renewal_road.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/error.hpp"
#include "executor/lib/dispatch.hpp"
#include "executor/lib/drivers.hpp"
#include "sised/party_id.hpp"
#include "velto-mpc-infra/executor.hpp"

namespace velto::executor::renewal {

// Relay operation names, and the labels bound into the session hasher
// (wire).
struct Operations {
  std::string_view refresh_op;
  std::string_view reshare_op;
  std::string_view reshare_label;
  std::string_view import_op;
  std::string_view import_label;
};

namespace detail {

// The key share behind what O::checked_key gives.
template <class Checked>
const auto& held_key(const Checked& checked) {
  if constexpr (std::is_pointer_v<Checked>) {
    return *checked;
  } else {
    return checked.get();
  }
}

}  // namespace detail

// Refresh: the room of the share's parties, with the key's n and t. An
// inconsistent stored share is refused before the room is joined.
template <class O>
boost::asio::awaitable<OperationResult<DoubleOutput>> refresh_body(ShareArgs<typename O::Share> args) {
  auto checked = O::checked_key(args.share);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  const auto& key = detail::held_key(*checked);
  const typename O::Share& share = args.share;
  auto driven = co_await drive_sign_type<typename O::Share>(std::move(args.host), args.room, share.transport_keypair,
                                                            share.partyid_pubkey_map, key.num_parties,
                                                            key.threshold, O::kOperations.refresh_op, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  // Holders of different keys cannot open channels with each other.
  O::refresh_bind(driven->session.setup.session_hasher(), key);

  // The key share lives in this frame until the dispatch has ended.
  auto handler = [&key](ProtocolExecutor root) { return refresh<O>(std::move(root), key); };
  co_return co_await run_renewal(std::move(*driven), O::kVersion, std::move(handler), O::output);
}

// Reshare, remaining party. Before the room is joined: the own transport key
// among the keygen ids (CurrentPartyMissingInRemainingParties), a consistent
// stored share (the family's refusal), at least the old threshold of
// remaining parties (InsufficientRemainingParties), and 1 to 8192 keygen ids
// (NumberOfPartiesTooHigh), counted first or last as the family does.
template <class O>
boost::asio::awaitable<OperationResult<DoubleOutput>> reshare_remaining_body(
    ReshareRemainingArgs<typename O::Share> args) {
  const typename O::Share& share = args.share;
  std::expected<std::uint16_t, ExecutorFailure> n{};
  if constexpr (O::kCountsPartySetFirst) {
    n = check_party_set_size(args.keygen_ids.size());
    if (!n) co_return std::unexpected(std::move(n.error()));
  }
  if (auto listed = check_own_party_listed(share.transport_keypair.public_key(), args.keygen_ids); !listed) {
    co_return std::unexpected(std::move(listed.error()));
  }
  auto checked = O::checked_key(share);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  const auto& key = detail::held_key(*checked);
  std::vector<PartyId> remaining = remaining_party_ids(share.partyid_pubkey_map, args.keygen_ids);
  const std::uint16_t old_threshold = key.threshold;
  if (remaining.size() < old_threshold) {
    co_return std::unexpected(ExecutorFailure(
        ExecutorErrorKind{ExecutorErrorKind::InsufficientRemainingParties{remaining.size(), old_threshold}}));
  }
  if constexpr (!O::kCountsPartySetFirst) {
    n = check_party_set_size(args.keygen_ids.size());
    if (!n) co_return std::unexpected(std::move(n.error()));
  }

  auto driven = co_await join_party_set<typename O::Share>(
      std::move(args.host), args.room, share.transport_keypair, args.keygen_ids, *n, args.new_threshold,
      O::kOperations.reshare_op, O::kOperations.reshare_label, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  // The key share lives in this frame until the dispatch has ended.
  auto handler = [&key, ids = std::move(remaining), t = args.new_threshold](ProtocolExecutor root) mutable {
    return reshare_remaining<O>(std::move(root), key, std::move(ids), t);
  };
  co_return co_await run_renewal(std::move(*driven), O::kVersion, std::move(handler), O::output);
}

// Reshare, new party: the own transport key among the keygen ids, then 1 to
// 8192 of them.
template <class O>
boost::asio::awaitable<OperationResult<DoubleOutput>> reshare_new_body(IdentityArgs args) {
  auto driven = co_await join_reshare_new_party_set<typename O::Share>(args, O::kOperations.reshare_op,
                                                                       O::kOperations.reshare_label);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  auto handler = [t = args.threshold](ProtocolExecutor root) { return reshare_new<O>(std::move(root), t); };
  co_return co_await run_renewal(std::move(*driven), O::kVersion, std::move(handler), O::output);
}

// Import, both roles: the own key added to the keygen ids, 1 to 8192 of
// them.
template <class O>
boost::asio::awaitable<OperationResult<DoubleOutput>> import_recipient_body(IdentityArgs args) {
  auto driven =
      co_await join_import_party_set<typename O::Share>(args, O::kOperations.import_op, O::kOperations.import_label);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  auto handler = [t = args.threshold](ProtocolExecutor root) { return import_recipient<O>(std::move(root), t); };
  co_return co_await run_renewal(std::move(*driven), O::kVersion, std::move(handler), O::output);
}

template <class O>
boost::asio::awaitable<OperationResult<DoubleOutput>> import_importer_body(typename O::ImporterArgs args) {
  auto driven = co_await join_import_party_set<typename O::Share>(args.identity, O::kOperations.import_op,
                                                                  O::kOperations.import_label);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  // The handler takes the key with the rest of the inputs when it runs.
  const std::uint16_t t = args.identity.threshold;
  auto handler = [t, args = std::move(args)](ProtocolExecutor root) mutable {
    return import_importer<O>(std::move(root), t, std::move(args));
  };
  co_return co_await run_renewal(std::move(*driven), O::kVersion, std::move(handler), O::output);
}

}  // namespace velto::executor::renewal
