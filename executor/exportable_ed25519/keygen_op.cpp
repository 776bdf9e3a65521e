// Key generation of an exportable key: one sampling party draws the seed,
// every other party receives; both roles join under one operation name and
// bind the same inputs, so their channels agree. Also the output helpers of
// every keygen-type body of this folder.
#include "executor/exportable_ed25519/operations.hpp"

#include <string>
#include <utility>
#include <vector>

#include "crypto/codec.hpp"
#include "executor/common/party_set_join.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/exportable_ed25519/handlers.hpp"
#include "executor/lib/dispatch.hpp"
#include "executor/lib/drivers.hpp"
#include "velto-frost-ed25519/exportable_rounds.hpp"

namespace velto::executor {

namespace {

using KeyShareFuture = HandlerFuture<frost::ExportableEd25519KeyShare>;

// Packs v as two little-endian bytes, so 0x0102 gives {0x02, 0x01}; n = 3 hashes as 03 00.
crypto::ByteArray<2> le16(std::uint16_t v) {
  return crypto::ByteArray<2>{static_cast<std::uint8_t>(v & 0xff), static_cast<std::uint8_t>(v >> 8)};
}

// Shared by both key-generation roles, which differ only in the handler passed; the path is join,
// bind inputs, register, dispatch, then package the share.
template <class Handler>
boost::asio::awaitable<OperationResult<DoubleOutput>> keygen_body(KeygenArgs args,
                                                                            Handler handler) {
  std::vector<noise::PublicKey> keygen_ids(args.keygen_ids.begin(), args.keygen_ids.end());
  auto driven = co_await drive_keygen_type<frost::ExportableEd25519KeyShare>(
      std::move(args.host), args.room, args.own, std::move(keygen_ids), args.n, args.t, kExportableKeygenOp,
      args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  // The stored share needs the party map, so a driver result without one aborts the process
  // instead of returning a share that cannot be used later.
  if (!driven->party_keys) panic(std::string(kNoPartyMapPanic));
  PartyPubkeyMap party_map = std::move(*driven->party_keys);
  driven->party_keys.reset();

  // Every party must feed the same bytes in the same order (operation name, n, t). A party that
  // joined with a different n or t ends up with a different session hash.
  crypto::Blake3& hasher = driven->session.setup.session_hasher();
  hasher.update(crypto::as_bytes(kExportableKeygenOp));
  hasher.update(le16(args.n));
  hasher.update(le16(args.t));

  const std::uint16_t t = args.t;
  // Only t and the handler pointer are captured by value, so the lambda does not depend on args.
  auto latest = [t, handler](ProtocolExecutor root) { return handler(std::move(root), t); };
  register_handler(*driven, Version::V1_2_0, std::move(latest));

  auto run = std::move(*driven);
  auto key_share = co_await dispatch_versioned(std::move(run));
  if (!key_share) co_return std::unexpected(std::move(key_share.error()));
  // The finished share is the protocol key share, this party's transport keypair and the party map
  // from the join, all moved in.
  ExportableEd25519StorableSecretShare share{std::move(*key_share), std::move(args.own), std::move(party_map)};
  co_return exportable_keygen_output(share);
}

}  // namespace

DoubleOutput exportable_keygen_output(const ExportableEd25519StorableSecretShare& share) {
  return DoubleOutput(crypto::hex_encode(share.key_share.key_share.public_key.to_bytes()),
                           exportable_ed25519_share_encode(share));
}

// The joint tag is generated first, and the key is sampled under that session, not under the root
// tag.
KeyShareFuture exportable_sample_key_handler(ProtocolExecutor root, std::uint16_t t) {
  auto session = co_await exportable_joint_executor(std::move(root));
  if (!session) co_return std::unexpected(std::move(session.error()));
  auto key = co_await frost::exportable_sample_key(std::move(*session), t);
  if (!key) co_return std::unexpected(box_handler_error(std::move(key.error())));
  co_return std::move(*key);
}

KeyShareFuture exportable_receive_key_handler(ProtocolExecutor root, std::uint16_t t) {
  auto session = co_await exportable_joint_executor(std::move(root));
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Reported as the sampling party reports it from inside the protocol.
  if (auto fits = check_threshold_at_most(t, session->number_of_parties()); !fits) {
    co_return std::unexpected(box_handler_error(frost::ReshareRunError::inner(std::move(fits.error()))));
  }
  // A receiving party of key generation runs the exportable reshare receiver with threshold t.
  auto key = co_await frost::exportable_reshare_receiver(std::move(*session), t);
  if (!key) co_return std::unexpected(box_handler_error(std::move(key.error())));
  co_return std::move(*key);
}

// Returns keygen_body's coroutine directly, with args moved into its frame so they live until it
// finishes.
boost::asio::awaitable<OperationResult<DoubleOutput>> exportable_sample_key_body(KeygenArgs args) {
  return keygen_body(std::move(args), &exportable_sample_key_handler);
}

boost::asio::awaitable<OperationResult<DoubleOutput>> exportable_receive_key_body(KeygenArgs args) {
  return keygen_body(std::move(args), &exportable_receive_key_handler);
}

}  // namespace velto::executor
