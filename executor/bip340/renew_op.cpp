// The BIP340 refresh, reshare and import bodies. Both roles of reshare and of
// import join under the same operation name and bind the same label, so
// their channels agree; their party set is given by keygen ids.
#include "executor/bip340/renew_op.hpp"

#include <string>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "executor/bip340/operations.hpp"
#include "executor/bip340/renewal.hpp"
#include "executor/common/party_set_join.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/lib/dispatch.hpp"
#include "executor/lib/drivers.hpp"

namespace velto::executor {

namespace {

// Registers the handler, dispatches and writes the keygen-type outputs.
template <class Handler>
boost::asio::awaitable<OperationResult<DoubleOutput>> run_renewal(
    VersionedHandlers<Bip340StorableSecretShare> run, Handler handler) {
  // Every renewal body goes through here: v1.1.0 is the only registered version, and
  // bip340_keygen_output writes the result, so a refresh, reshare or import reports the x-only
  // group key and the share text exactly as keygen does.
  return executor::run_renewal(std::move(run), Version::V1_1_0, std::move(handler), &bip340_keygen_output);
}

boost::asio::awaitable<std::expected<VersionedHandlers<Bip340StorableSecretShare>, ExecutorFailure>> join_import(IdentityArgs& args) {
  // Importer and recipients both call this, so they join under the same operation name and label,
  // derive the same session hasher and can open channels with one another.
  return join_import_party_set<Bip340StorableSecretShare>(args, kBip340ImportOp, kBip340ImportLabel);
}

}  // namespace

void bip340_refresh_bind(crypto::Blake3& hasher, const bip340::Bip340KeyShare& key) {
  // Only the x coordinate is bound, so two keys that differ only in the parity of y bind the same
  // bytes.
  hasher.update(key.public_key.x_bytes());
  hasher.update(crypto::as_bytes(kBip340RefreshLabel));
}

boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_refresh_body(
    ShareArgs<Bip340StorableSecretShare> args) {
  // The key share is decoded and checked before the room is joined, so an inconsistent share never
  // reaches the relay.
  auto key = bip340_share_checked_key_share(args.share);
  if (!key) co_return std::unexpected(std::move(key.error()));
  const Bip340StorableSecretShare& share = args.share;
  // n and t come from the decoded key share, not from the caller, and the party set is the share's
  // own party map. Only host is moved out of args, so the reference `share` into args.share stays
  // valid.
  auto driven = co_await drive_sign_type<Bip340StorableSecretShare>(
      std::move(args.host), args.room, share.transport_keypair, share.partyid_pubkey_map, (*key)->num_parties,
      (*key)->threshold, kBip340RefreshOp, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  // After the driver's n and t, as every other operation binds its values.
  bip340_refresh_bind(driven->session.setup.session_hasher(), **key);

  // The key share lives in this frame until the dispatch has ended.
  const bip340::Bip340KeyShare* key_share = *key;
  // Only a pointer is captured, so the key share is not copied into the handler.
  auto handler = [key_share](ProtocolExecutor root) { return bip340_refresh_handler(std::move(root), *key_share); };
  co_return co_await run_renewal(std::move(*driven), std::move(handler));
}

boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_reshare_remaining_party_body(
    ReshareRemainingArgs<Bip340StorableSecretShare> args) {
  const Bip340StorableSecretShare& share = args.share;
  // n is the size of a set in which equal transport keys collapse, so a key listed twice counts
  // once.
  auto n = check_party_set_size(args.keygen_ids.size());
  if (!n) co_return std::unexpected(std::move(n.error()));
  if (auto listed = check_own_party_listed(share.transport_keypair.public_key(), args.keygen_ids); !listed) {
    co_return std::unexpected(std::move(listed.error()));
  }
  // A share that does not hold together is refused before anything joins.
  auto key = bip340_share_checked_key_share(share);
  if (!key) co_return std::unexpected(std::move(key.error()));
  // The old share's party ids picked out by the new keygen ids; these are the holders that will
  // deal their shares.
  std::vector<PartyId> remaining = remaining_party_ids(share.partyid_pubkey_map, args.keygen_ids);
  const std::uint16_t old_threshold = (*key)->threshold;
  // Example: old threshold 3 with only 2 old parties among the keygen ids gives
  // InsufficientRemainingParties{2, 3}, before anything joins.
  if (remaining.size() < old_threshold) {
    co_return std::unexpected(ExecutorFailure(
        ExecutorErrorKind{ExecutorErrorKind::InsufficientRemainingParties{remaining.size(), old_threshold}}));
  }

  // The session uses the new party set, with n from the check above and the new threshold.
  // Remaining and new parties share the operation name and label so that their channels agree.
  auto driven = co_await join_party_set<Bip340StorableSecretShare>(
      std::move(args.host), args.room, share.transport_keypair, args.keygen_ids, *n, args.new_threshold,
      kBip340ReshareOp, kBip340ReshareLabel, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  // The key share lives in this frame until the dispatch has ended.
  const bip340::Bip340KeyShare* key_share = *key;
  // The lambda is mutable because ids is moved out when it is called; after the first call the
  // captured vector no longer holds the list.
  auto handler = [key_share, ids = std::move(remaining), t = args.new_threshold](ProtocolExecutor root) mutable {
    return bip340_reshare_remaining_party_handler(std::move(root), *key_share, std::move(ids), t);
  };
  co_return co_await run_renewal(std::move(*driven), std::move(handler));
}

boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_reshare_new_party_body(IdentityArgs args) {
  // A new party holds no share, so it joins with its keygen identity alone.
  auto driven = co_await join_reshare_new_party_set<Bip340StorableSecretShare>(args, kBip340ReshareOp, kBip340ReshareLabel);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  // Only the new threshold is passed; the key this party ends with comes from the holders'
  // announcement.
  auto handler = [t = args.threshold](ProtocolExecutor root) {
    return bip340_reshare_new_party_handler(std::move(root), t);
  };
  co_return co_await run_renewal(std::move(*driven), std::move(handler));
}

boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_import_importer_body(
    Bip340ImportImporterArgs args) {
  // args.identity is passed by reference, so its threshold is still readable for the capture
  // below.
  auto driven = co_await join_import(args.identity);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  // The private key is moved into the handler and the optional chain code is copied;
  // Bip340Renewal::imported_key later turns them into the importer's key share.
  auto handler = [t = args.identity.threshold, key = std::move(args.private_key), chain = args.chain_code](
                     ProtocolExecutor root) mutable {
    return bip340_import_importer_handler(std::move(root), t, std::move(key), chain);
  };
  co_return co_await run_renewal(std::move(*driven), std::move(handler));
}

boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_import_recipient_body(IdentityArgs args) {
  auto driven = co_await join_import(args);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  // A recipient passes only the threshold; the key it ends with comes from the importer's
  // broadcast.
  auto handler = [t = args.threshold](ProtocolExecutor root) {
    return bip340_import_recipient_handler(std::move(root), t);
  };
  co_return co_await run_renewal(std::move(*driven), std::move(handler));
}

}  // namespace velto::executor
