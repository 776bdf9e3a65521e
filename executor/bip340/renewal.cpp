// The BIP340 share-renewing handlers and their protocol tasks.
#include "executor/bip340/renewal.hpp"

#include <string>
#include <utility>

#include "crypto/error.hpp"
#include "executor/common/announcement.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/common/task_join.hpp"
#include "executor/common/transport_key.hpp"
#include "velto-ecdsa-legacy/lib.hpp"
#include "velto-ecdsa-legacy/refresh.hpp"
#include "velto-frost-bip340/reshare.hpp"
#include "velto-mpc-infra/async/runtime.hpp"
#include "velto-mpc-infra/buffered_poll.hpp"
#include "velto-mpc-infra/uc_tag_generate.hpp"

namespace velto::executor {

namespace {

using bip340::Bip340Announcement;
using bip340::Bip340KeyShare;
using RefreshResult = std::expected<Bip340KeyShare, ecdsa::EcdsaRefreshLibError>;
using ReshareResult = std::expected<Bip340KeyShare, ecdsa::Bip340RefreshError>;

ExecutorFailure failure(ExecutorErrorKind kind) { return ExecutorFailure(std::move(kind)); }

// What a holder of the key announces, and what an importer broadcasts.
Bip340Announcement announcement_of(const Bip340KeyShare& key) {
  return Bip340Announcement{key.public_key.x_bytes(), key.chain_code};
}

// Joins the collector and the protocol task and builds the share from the
// new key share and the rotation.
template <class E>
boost::asio::awaitable<Bip340ShareResult> join_into_renewed_share(
    async::JoinHandle<TransportKeyResult> transport, async::JoinHandle<std::expected<Bip340KeyShare, E>> protocol) {
  auto joined = co_await join_renewal_tasks<Bip340KeyShare, E>(std::move(transport), std::move(protocol));
  if (!joined) co_return std::unexpected(std::move(joined.error()));
  Bip340StorableSecretShare share{std::move(joined->second), std::move(joined->first.keypair),
                                  std::move(joined->first.party_map)};
  co_return std::move(share);
}

// Refresh: every party of the session is a holder and deals its share
// weighted over the whole session, under "BIP340 - ECDSA subprotocol
// Refresh" / "reshare" / "keygen_inner".
boost::asio::awaitable<RefreshResult> refresh_protocol_task(ProtocolExecutor executor, Bip340KeyShare key) {
  ProtocolExecutor sub = executor.child(kBip340RefreshSubprotocolLabel);
  auto renewed = co_await ecdsa::legacy::reshare_subprotocol(sub, key);
  if (!renewed && renewed.error().get_if<ecdsa::EcdsaRefreshLibError::MalformedPublicKey>() != nullptr) {
    panic(std::string(kBip340RefreshUnreachablePanic));
  }
  co_return renewed;
}

// A holder of the key (a remaining party, or the importer with its 1-of-1
// key over {1}): deals its share weighted over `holders` and must end with
// the same key as a point.
boost::asio::awaitable<ReshareResult> holder_protocol_task(ProtocolExecutor executor, Bip340KeyShare key,
                                                           std::vector<PartyId> holders, std::uint16_t threshold) {
  co_return co_await bip340::bip340_reshare_remaining_subprotocol(std::move(executor), std::move(key),
                                                                  std::move(holders), threshold);
}

// A party without a share of the key: deals zero, takes the chain code it
// was told and checks the x coordinate of the new key against the one it
// was told. The y coordinate is not checked: the announcement and the import
// broadcast carry no parity, so a new key with the announced x and the other
// y passes here (and fails at every holder). Checking the whole point needs
// a change of those messages.
boost::asio::awaitable<ReshareResult> receiver_protocol_task(ProtocolExecutor executor, Bip340Announcement expected,
                                                             std::uint16_t threshold) {
  co_return co_await bip340::bip340_reshare_subprotocol(std::move(executor), expected.x_only_key,
                                                        expected.chain_code, threshold);
}

}  // namespace

boost::asio::awaitable<Bip340ShareResult> bip340_refresh_handler(ProtocolExecutor root, const Bip340KeyShare& key) {
  if (auto same = check_refresh_party_count(key.num_parties, root.parties().size()); !same) {
    co_return std::unexpected(std::move(same.error()));
  }
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));

  auto transport = spawn_transport_key_collector(*joint, kBip340CollectorLabel);
  auto protocol = async::spawn_task(refresh_protocol_task(joint->child(kBip340RefreshChildLabel), key));
  co_return co_await join_into_renewed_share(std::move(transport), std::move(protocol));
}

boost::asio::awaitable<Bip340ShareResult> bip340_reshare_remaining_party_handler(ProtocolExecutor root,
                                                                                 const Bip340KeyShare& key,
                                                                                 std::vector<PartyId> old_ids,
                                                                                 std::uint16_t new_threshold) {
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));

  // Every other remaining party must announce exactly our key and chain code.
  const Bip340Announcement own = announcement_of(key);
  auto confirmed = co_await confirm_announcements(*joint, own, old_ids.size() - 1);
  if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));

  auto protocol = async::spawn_task(
      holder_protocol_task(joint->child(kBip340ReshareChildLabel), key, std::move(old_ids), new_threshold));
  auto transport = spawn_transport_key_collector(*joint, kBip340CollectorLabel);
  co_return co_await join_into_renewed_share(std::move(transport), std::move(protocol));
}

boost::asio::awaitable<Bip340ShareResult> bip340_reshare_new_party_handler(ProtocolExecutor root,
                                                                           std::uint16_t new_threshold) {
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));

  // The first announcement is the reference; every later one must equal it.
  // Nobody announcing fails here, before any task is spawned: such a party
  // has no key to take over.
  auto reference = co_await take_announced<Bip340Announcement>(*joint);
  if (!reference) co_return std::unexpected(std::move(reference.error()));

  auto protocol =
      async::spawn_task(receiver_protocol_task(joint->child(kBip340ReshareChildLabel), *reference, new_threshold));
  auto transport = spawn_transport_key_collector(*joint, kBip340CollectorLabel);
  co_return co_await join_into_renewed_share(std::move(transport), std::move(protocol));
}

boost::asio::awaitable<Bip340ShareResult> bip340_import_importer_handler(
    ProtocolExecutor root, std::uint16_t threshold, crypto::SecretArray<32> private_key,
    std::optional<crypto::ByteArray<32>> chain_code) {
  const crypto::ByteArray<32> chain = chain_code.value_or(crypto::ByteArray<32>{});
  std::optional<Bip340KeyShare> imported = ecdsa::legacy::keypair_from_private_key(private_key.span(), chain);
  if (!imported) {
    co_return std::unexpected(failure(ExecutorErrorKind{ExecutorErrorKind::InvalidImportedPrivateKey{}}));
  }
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));

  auto transport = spawn_transport_key_collector(*joint, kBip340CollectorLabel);
  if (auto sent = send_import_broadcast(*joint, kBip340ImportBroadcastLabel, announcement_of(*imported)); !sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  // The 1-of-1 key's weight over {1} is 1: the importer deals the whole key.
  std::vector<PartyId> holders{imported->party_id};
  auto protocol = async::spawn_task(holder_protocol_task(joint->child(kBip340ImportReshareLabel),
                                                         std::move(*imported), std::move(holders), threshold));
  co_return co_await join_into_renewed_share(std::move(transport), std::move(protocol));
}

boost::asio::awaitable<Bip340ShareResult> bip340_import_recipient_handler(ProtocolExecutor root,
                                                                          std::uint16_t threshold) {
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));

  auto transport = spawn_transport_key_collector(*joint, kBip340CollectorLabel);
  auto expected = co_await receive_import_broadcast<Bip340Announcement>(*joint, kBip340ImportBroadcastLabel);
  if (!expected) co_return std::unexpected(std::move(expected.error()));
  auto protocol =
      async::spawn_task(receiver_protocol_task(joint->child(kBip340ImportReshareLabel), *expected, threshold));
  co_return co_await join_into_renewed_share(std::move(transport), std::move(protocol));
}

}  // namespace velto::executor
