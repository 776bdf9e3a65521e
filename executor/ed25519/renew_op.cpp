// The reshare and import bodies. Both roles of each operation join under the
// same operation name and bind the same label, so their channels agree; the
// party set is given by keygen ids.
#include "velto-mpc-infra/async/asio.hpp"

#include <string>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "executor/common/party_set_join.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/ed25519/handlers.hpp"
#include "executor/ed25519/operations.hpp"
#include "executor/lib/dispatch.hpp"
#include "executor/lib/drivers.hpp"

namespace velto::executor {

namespace {

// Registers the handler, dispatches and writes the keygen-type outputs.
template <class Handler>
boost::asio::awaitable<OperationResult<DoubleOutput>> run_renewal(
    VersionedHandlers<Ed25519StorableSecretShare> run, Handler handler) {
  // Pins every body below to Version::V1_1_0 and to ed25519_keygen_output as the writer, so
  // reshare and import results come out in the same shape as a keygen result. A change here
  // reaches all four bodies.
  return executor::run_renewal(std::move(run), Version::V1_1_0, std::move(handler), &ed25519_keygen_output);
}

// Both import roles call this. The importer passes its nested identity member and the recipient
// passes its whole IdentityArgs, so each uses the same op and label without repeating them.
boost::asio::awaitable<std::expected<VersionedHandlers<Ed25519StorableSecretShare>, ExecutorFailure>> join_import(IdentityArgs& args) {
  return join_import_party_set<Ed25519StorableSecretShare>(args, kEd25519ImportOp, kEd25519ImportLabel);
}

}  // namespace

// The checks come before the join: own transport key among the keygen ids, a usable key share,
// enough remaining holders for the old threshold, and a valid party count. Only then does the
// party join the session and dispatch its handler.
boost::asio::awaitable<OperationResult<DoubleOutput>> ed25519_reshare_remaining_party_body(
    ReshareRemainingArgs<Ed25519StorableSecretShare> args) {
  const Ed25519StorableSecretShare& share = args.share;
  const noise::PublicKey& own = share.transport_keypair.public_key();
  if (auto listed = check_own_party_listed(own, args.keygen_ids); !listed) {
    co_return std::unexpected(std::move(listed.error()));
  }
  auto key = ed25519_usable_key_share(share);
  if (!key) co_return std::unexpected(std::move(key.error()));
  // Built from the old share's party map and the new keygen ids. This list is what the handler
  // deals over, and its size is checked against the old threshold next.
  std::vector<PartyId> remaining = remaining_party_ids(share.partyid_pubkey_map, args.keygen_ids);
  const std::uint16_t old_threshold = key->get().threshold;
  // The old threshold is compared here, not the new one. With an old threshold of 3 and only 2
  // remaining holders, this returns InsufficientRemainingParties{2, 3} before any join.
  if (remaining.size() < old_threshold) {
    co_return std::unexpected(ExecutorFailure(
        ExecutorErrorKind{ExecutorErrorKind::InsufficientRemainingParties{remaining.size(), old_threshold}}));
  }
  // The count n comes from the keygen ids, the new party set, and feeds the join below together
  // with the new threshold.
  auto n = check_party_set_size(args.keygen_ids.size());
  if (!n) co_return std::unexpected(std::move(n.error()));

  auto driven = co_await join_party_set<Ed25519StorableSecretShare>(
      std::move(args.host), args.room, share.transport_keypair, args.keygen_ids, *n, args.new_threshold,
      kEd25519ReshareOp, kEd25519ReshareLabel, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  // The key share lives in this frame until the dispatch has ended.
  const frost::FrostKeyShare* key_share = &key->get();
  // mutable lets the call move ids into the handler. The key share is reached through the captured
  // pointer rather than held by value.
  auto handler = [key_share, ids = std::move(remaining), t = args.new_threshold](ProtocolExecutor root) mutable {
    return ed25519_reshare_remaining_party_handler(std::move(root), *key_share, std::move(ids), t);
  };
  co_return co_await run_renewal(std::move(*driven), std::move(handler));
}

boost::asio::awaitable<OperationResult<DoubleOutput>> ed25519_reshare_new_party_body(
    IdentityArgs args) {
  // A new party holds no share yet, so it has nothing to check before joining and only passes its
  // threshold on.
  auto driven = co_await join_reshare_new_party_set<Ed25519StorableSecretShare>(args, kEd25519ReshareOp, kEd25519ReshareLabel);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  auto handler = [t = args.threshold](ProtocolExecutor root) {
    return ed25519_reshare_new_party_handler(std::move(root), t);
  };
  co_return co_await run_renewal(std::move(*driven), std::move(handler));
}

boost::asio::awaitable<OperationResult<DoubleOutput>> ed25519_import_importer_body(
    Ed25519ImportImporterArgs args) {
  auto driven = co_await join_import(args.identity);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  // The private key is moved into the lambda and moved again into the handler when it runs.
  auto handler = [t = args.identity.threshold, key = std::move(args.private_key)](ProtocolExecutor root) mutable {
    return ed25519_import_importer_handler(std::move(root), t, std::move(key));
  };
  co_return co_await run_renewal(std::move(*driven), std::move(handler));
}

boost::asio::awaitable<OperationResult<DoubleOutput>> ed25519_import_recipient_body(
    IdentityArgs args) {
  auto driven = co_await join_import(args);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  auto handler = [t = args.threshold](ProtocolExecutor root) { return ed25519_import_recipient_handler(std::move(root), t); };
  co_return co_await run_renewal(std::move(*driven), std::move(handler));
}

}  // namespace velto::executor
