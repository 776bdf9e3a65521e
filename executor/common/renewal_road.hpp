// The share-renewing handlers of the Ed25519, sr25519, BIP340 and exportable
// Ed25519 families (refresh, reshare in both roles, import in both roles),
// written once over the family's traits. Each takes the started root
// executor of its session (moved in) and yields the party's new stored share
// or an ExecutorFailure without a manager error; the operation task turns the
// failure into code -8. A key share passed by reference belongs to the
// operation task, which keeps it alive until the handler's coroutine has
// finished.
//
// Every handler runs the family's own checks first, before anything is sent,
// then generates the joint tag J. Under J the transport-key collector and a
// protocol task run as tasks of their own, joined by join_renewal_tasks
// (task_join.hpp), and the family's stored share takes the new key share,
// the party's new transport key and every party's new transport public key,
// its own included. What is sent under J before the tasks, and the order in
// which the tasks are spawned, are part of the wire:
//   refresh   the collector on F::kLabels.collector, then the protocol on
//             F::kLabels.refresh
//   reshare   the announcement round under J itself, then the protocol on
//             F::kLabels.reshare, then the collector on
//             F::kLabels.reshare_collector
//   import    the collector on F::kLabels.collector, the importer's
//             broadcast under F::kLabels.import_broadcast, then the protocol
//             on F::kLabels.import
//
// Failures: the family's checks, and an importer's key that gives no key
// share (InvalidImportedPrivateKey), before anything is sent; Executor for
// the joint tag, a failed send or collection, a broadcast too short for its
// value ("Out of bounds") and a task's error; PublicKeyAndChaincodeSyncFailed
// for announcements that do not agree (announcement.hpp); JoinFailed for a
// task that ended without a result.
//
// Traits F provide:
//   F::Key, F::Share           the key share the protocol tasks renew, and
//                              the stored share written (aggregate-built
//                              from the key share, the transport key pair
//                              and the party map)
//   F::refresh_checks(key, n)  the checks of a refresh in a session of n
//                              parties
//   F::threshold_checks(t, n)  the checks of the other handlers on the
//                              threshold t they deal with
//   F::imported_key(input)     the importer's one-party key share from its
//                              input, or nothing for a key that gives none
//                              (InvalidImportedPrivateKey)
//   F::own_id(key)             the party id of that one-party key share
//   F::kLabels                 the labels named above
//   F::refresh_task(executor, key)
//                              every party of the key renews its share
//                              (reshare_among_all for a family whose refresh
//                              is a reshare among every holder)
//   F::holder_task(executor, key, holders, t)
//                              a party holding the key deals its share
//                              weighted over `holders`, its own id among them
//   F::receiver_task(executor, expected, t)
//                              a party without a share of the key
//   the protocol tasks, each yielding std::expected<F::Key, E> with E a
//   library error reported as Executor(E).
//
// A family whose holders announce the key (Announcing<F>) also provides
// F::Announcement and F::announcement(key): what a holder announces in a
// reshare and the importer broadcasts, and what a receiver is given as
// `expected`. A family without it has neither the announcement round nor
// the broadcast; its receivers are given Unannounced{}.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velto-mpc-infra/async/asio.hpp"

#include "executor/common/announcement.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/common/task_join.hpp"
#include "executor/common/transport_key.hpp"
#include "executor/error.hpp"
#include "sised/party_id.hpp"
#include "velto-mpc-infra/async/runtime.hpp"
#include "velto-mpc-infra/executor.hpp"
#include "velto-mpc-infra/uc_tag_generate.hpp"

namespace velto::executor::renewal {

template <class F>
using Outcome = std::expected<typename F::Share, ExecutorFailure>;

// The children of the joint tag that a family's handlers open (wire).
struct Labels {
  std::string_view collector;  // refresh and import
  std::string_view reshare_collector;
  std::string_view refresh;
  std::string_view reshare;
  std::string_view import;
  std::string_view import_broadcast;  // a family with announcements only
};

template <class F>
concept Announcing = requires(const typename F::Key& key) {
  { F::announcement(key) } -> std::same_as<typename F::Announcement>;
};

// What a receiver of a family without announcements is given.
struct Unannounced {};

// The checks of the families that refuse, at every party alike and before
// the joint tag, a threshold the session's party count cannot meet: a
// refresh needs every party of the key (InvalidNumberOfParties) and its
// threshold to fit the session; the other handlers need the threshold they
// deal with to fit (check_threshold_fits).
struct ThresholdFitsSession {
  template <class Key>
  static std::expected<void, ExecutorFailure> refresh_checks(const Key& key, std::size_t session_parties) {
    if (auto same = check_refresh_party_count(key.num_parties, session_parties); !same) return same;
    return check_threshold_fits(key.threshold, session_parties);
  }
  static std::expected<void, ExecutorFailure> threshold_checks(std::uint16_t threshold, std::size_t session_parties) {
    return check_threshold_fits(threshold, session_parties);
  }
};

namespace detail {

// What a receiver is given.
template <class F>
struct ExpectedOf {
  using type = Unannounced;
};
template <Announcing F>
struct ExpectedOf<F> {
  using type = typename F::Announcement;
};
template <class F>
using Expected = typename ExpectedOf<F>::type;

// The joint tag, once the family's checks have passed.
inline boost::asio::awaitable<std::expected<ProtocolExecutor, ExecutorFailure>> joint_after(
    std::expected<void, ExecutorFailure> checked, ProtocolExecutor root) {
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));
  co_return std::move(*joint);
}

// Joins the collector and the protocol task and builds the stored share.
template <class F, class Result>
boost::asio::awaitable<Outcome<F>> join_into_share(async::JoinHandle<TransportKeyResult> transport,
                                                   async::JoinHandle<Result> protocol) {
  auto joined = co_await join_renewal_tasks<typename F::Key, typename Result::error_type>(std::move(transport),
                                                                                         std::move(protocol));
  if (!joined) co_return std::unexpected(std::move(joined.error()));
  typename F::Share share{std::move(joined->second), std::move(joined->first.keypair),
                          std::move(joined->first.party_map)};
  co_return std::move(share);
}

// A remaining holder: every other remaining holder must announce exactly
// this key, and nobody else any.
template <class F>
boost::asio::awaitable<std::expected<void, ExecutorFailure>> confirm(ProtocolExecutor& joint,
                                                                     const typename F::Key& key,
                                                                     std::size_t other_holders) {
  if constexpr (Announcing<F>) {
    const typename F::Announcement own = F::announcement(key);
    co_return co_await confirm_announcements(joint, own, other_holders);
  } else {
    co_return std::expected<void, ExecutorFailure>{};
  }
}

// A new party: the first announcement is the reference; every later one
// must equal it, and a session in which nobody announces has no key to take
// over. Both fail before any task is spawned.
template <class F>
boost::asio::awaitable<std::expected<Expected<F>, ExecutorFailure>> reference(ProtocolExecutor& joint) {
  if constexpr (Announcing<F>) {
    co_return co_await take_announced<typename F::Announcement>(joint);
  } else {
    co_return Unannounced{};
  }
}

template <class F>
std::expected<void, ExecutorFailure> broadcast(const ProtocolExecutor& joint, const typename F::Key& imported) {
  if constexpr (Announcing<F>) {
    return send_import_broadcast(joint, F::kLabels.import_broadcast, F::announcement(imported));
  } else {
    return {};
  }
}

template <class F>
using HolderTask = decltype(F::holder_task(std::declval<ProtocolExecutor>(), std::declval<typename F::Key>(),
                                           std::declval<std::vector<PartyId>>(), std::declval<std::uint16_t>()));

}  // namespace detail

// A refresh task for a family whose refresh is a reshare among every holder:
// under its child `label`, every party of the key deals its share weighted
// over the whole session, with the key's own threshold.
template <class F>
detail::HolderTask<F> reshare_among_all(ProtocolExecutor executor, typename F::Key key, std::string_view label) {
  ProtocolExecutor reshare = executor.child(label);
  std::vector<PartyId> everyone = executor.parties();
  const std::uint16_t threshold = key.threshold;
  co_return co_await F::holder_task(std::move(reshare), std::move(key), std::move(everyone), threshold);
}

// Refresh: every party of the key renews its share and transport key; the
// key, chain code, party id, threshold and party count stay.
template <class F>
boost::asio::awaitable<Outcome<F>> refresh(ProtocolExecutor root, const typename F::Key& key) {
  auto checked = F::refresh_checks(key, root.parties().size());
  auto joint = co_await detail::joint_after(std::move(checked), std::move(root));
  if (!joint) co_return std::unexpected(std::move(joint.error()));

  auto transport = spawn_transport_key_collector(*joint, F::kLabels.collector);
  auto protocol = async::spawn_task(F::refresh_task(joint->child(F::kLabels.refresh), key));
  co_return co_await detail::join_into_share<F>(std::move(transport), std::move(protocol));
}

// Reshare, remaining party: `old_ids` are the old ids of every remaining
// party, its own among them. An empty list wraps the count of other holders
// to one no session reaches: the announcements fail to agree.
template <class F>
boost::asio::awaitable<Outcome<F>> reshare_remaining(ProtocolExecutor root, const typename F::Key& key,
                                                     std::vector<PartyId> old_ids, std::uint16_t new_threshold) {
  auto checked = F::threshold_checks(new_threshold, root.parties().size());
  auto joint = co_await detail::joint_after(std::move(checked), std::move(root));
  if (!joint) co_return std::unexpected(std::move(joint.error()));

  auto confirmed = co_await detail::confirm<F>(*joint, key, old_ids.size() - 1);
  if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));

  auto protocol =
      async::spawn_task(F::holder_task(joint->child(F::kLabels.reshare), key, std::move(old_ids), new_threshold));
  auto transport = spawn_transport_key_collector(*joint, F::kLabels.reshare_collector);
  co_return co_await detail::join_into_share<F>(std::move(transport), std::move(protocol));
}

// Reshare, new party: takes over the announced key.
template <class F>
boost::asio::awaitable<Outcome<F>> reshare_new(ProtocolExecutor root, std::uint16_t new_threshold) {
  auto checked = F::threshold_checks(new_threshold, root.parties().size());
  auto joint = co_await detail::joint_after(std::move(checked), std::move(root));
  if (!joint) co_return std::unexpected(std::move(joint.error()));

  auto reference = co_await detail::reference<F>(*joint);
  if (!reference) co_return std::unexpected(std::move(reference.error()));

  auto protocol =
      async::spawn_task(F::receiver_task(joint->child(F::kLabels.reshare), std::move(*reference), new_threshold));
  auto transport = spawn_transport_key_collector(*joint, F::kLabels.reshare_collector);
  co_return co_await detail::join_into_share<F>(std::move(transport), std::move(protocol));
}

// Import, importer: `input` must give a one-party key share
// (InvalidImportedPrivateKey otherwise, before anything is sent). Its
// weight over its own id alone is 1: the importer deals the whole secret.
template <class F, class Input>
boost::asio::awaitable<Outcome<F>> import_importer(ProtocolExecutor root, std::uint16_t threshold, Input input) {
  std::optional<typename F::Key> imported = F::imported_key(std::move(input));
  if (!imported) {
    co_return std::unexpected(ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::InvalidImportedPrivateKey{}}));
  }
  auto checked = F::threshold_checks(threshold, root.parties().size());
  auto joint = co_await detail::joint_after(std::move(checked), std::move(root));
  if (!joint) co_return std::unexpected(std::move(joint.error()));

  auto transport = spawn_transport_key_collector(*joint, F::kLabels.collector);
  if (auto sent = detail::broadcast<F>(*joint, *imported); !sent) co_return std::unexpected(std::move(sent.error()));
  std::vector<PartyId> holders{F::own_id(*imported)};
  auto protocol = async::spawn_task(
      F::holder_task(joint->child(F::kLabels.import), std::move(*imported), std::move(holders), threshold));
  co_return co_await detail::join_into_share<F>(std::move(transport), std::move(protocol));
}

// Import, recipient: takes the first broadcast message, whoever sent it, as
// the key it expects.
template <class F>
boost::asio::awaitable<Outcome<F>> import_recipient(ProtocolExecutor root, std::uint16_t threshold) {
  auto checked = F::threshold_checks(threshold, root.parties().size());
  auto joint = co_await detail::joint_after(std::move(checked), std::move(root));
  if (!joint) co_return std::unexpected(std::move(joint.error()));

  auto transport = spawn_transport_key_collector(*joint, F::kLabels.collector);
  // Without a broadcast to wait for, the protocol task follows the
  // collector at once.
  std::optional<detail::Expected<F>> expected;
  if constexpr (Announcing<F>) {
    auto received = co_await receive_import_broadcast<typename F::Announcement>(*joint, F::kLabels.import_broadcast);
    if (!received) co_return std::unexpected(std::move(received.error()));
    expected.emplace(std::move(*received));
  } else {
    expected.emplace();
  }
  auto protocol = async::spawn_task(F::receiver_task(joint->child(F::kLabels.import), std::move(*expected), threshold));
  co_return co_await detail::join_into_share<F>(std::move(transport), std::move(protocol));
}

}  // namespace velto::executor::renewal
