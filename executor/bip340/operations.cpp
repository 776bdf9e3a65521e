// The bodies of BIP340 key generation, signing and export.
#include "executor/bip340/operations.hpp"

#include <optional>
#include <string>
#include <utility>

#include "crypto/codec.hpp"
#include "executor/bip340/handlers.hpp"
#include "executor/bip340/local.hpp"
#include "executor/common/party_set_join.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/lib/dispatch.hpp"
#include "executor/lib/drivers.hpp"
#include "velto-ecdsa/bip32.hpp"

namespace velto::executor {

namespace {

// Joins the room of the share's parties with the share's transport key, n
// and t (of `key`, the checked key share of `share`).
template <class T>
boost::asio::awaitable<std::expected<VersionedHandlers<T>, ExecutorFailure>> join_share_parties(
    server_tools::HostAuthority host, server_tools::RoomUuid room, const Bip340StorableSecretShare& share,
    const bip340::Bip340KeyShare& key, std::string_view operation, RelayTimings timings) {
  co_return co_await drive_sign_type<T>(std::move(host), room, share.transport_keypair, share.partyid_pubkey_map,
                                        key.num_parties, key.threshold, operation, timings);
}

}  // namespace

DoubleOutput bip340_keygen_output(const Bip340StorableSecretShare& share) {
  return DoubleOutput(crypto::hex_encode(share.key_share.public_key.x_bytes()), bip340_share_encode(share));
}

boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_keygen_body(KeygenArgs args) {
  auto driven = co_await join_party_set<bip340::Bip340KeyShare>(std::move(args.host), args.room, args.own,
                                                                args.keygen_ids, args.n, args.t, kBip340KeygenOp,
                                                                kBip340KeygenLabel, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  PartyPubkeyMap party_map = std::move(*driven->party_keys);
  driven->party_keys.reset();

  const std::uint16_t threshold = args.t;
  auto handler = [threshold](ProtocolExecutor root) { return bip340_keygen_handler(std::move(root), threshold); };
  register_handler(*driven, Version::V1_1_0, std::move(handler));

  auto key_share = co_await dispatch_versioned(std::move(*driven));
  if (!key_share) co_return std::unexpected(std::move(key_share.error()));
  Bip340StorableSecretShare share{std::move(*key_share), std::move(args.own), std::move(party_map)};
  co_return bip340_keygen_output(share);
}

boost::asio::awaitable<OperationResult<std::string>> bip340_sign_body(Bip340SignArgs args) {
  // An inconsistent record would reach the signing's invariants: refused
  // before anything connects.
  auto key = bip340_share_checked_key_share(args.share);
  if (!key) co_return std::unexpected(std::move(key.error()));
  // The path is walked before the room is joined: a refused index costs no
  // traffic.
  auto child = bip340_derive_key_share(**key, args.path);
  if (!child) co_return std::unexpected(std::move(child.error()));

  auto driven = co_await join_share_parties<crypto::ByteArray<64>>(std::move(args.host), args.room, args.share,
                                                                   **key, kBip340SignOp, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  // The tweak is bound as given; no tweak binds as 32 zero bytes. A zero
  // tweak therefore binds like no tweak, yet it brings an odd-y key to even
  // y: parties that mix the two meet at the handshake and end with an
  // invalid signature (telling them apart would change the wire).
  const crypto::ByteArray<32> bound_tweak = args.tweak.value_or(crypto::ByteArray<32>{});
  crypto::Blake3& hasher = driven->session.setup.session_hasher();
  hasher.update(child->public_key.x_bytes());
  hasher.update(args.message);
  hasher.update(bound_tweak);
  hasher.update(crypto::as_bytes(kBip340SigningLabel));

  // The message and the tweak stay in this frame until the dispatch has
  // ended.
  const crypto::Bytes* message = &args.message;
  const std::optional<crypto::ByteArray<32>>* tweak = &args.tweak;
  auto handler = [message, tweak, signing_key = std::move(*child)](ProtocolExecutor root) {
    return bip340_sign_handler(std::move(root), *message, *tweak, signing_key);
  };
  register_handler(*driven, Version::V1_1_0, std::move(handler));

  auto signature = co_await dispatch_versioned(std::move(*driven));
  if (!signature) co_return std::unexpected(std::move(signature.error()));
  co_return crypto::hex_encode(*signature);
}

boost::asio::awaitable<OperationResult<std::string>> bip340_export_body(
    ExportArgs<Bip340StorableSecretShare> args) {
  // A receiver outside the key's parties could never be sent to: refused
  // before the room is joined.
  const std::optional<PartyId> receiver = party_of_key(args.share.partyid_pubkey_map, args.export_to);
  if (!receiver) {
    co_return std::unexpected(ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::PartyNotFound{args.export_to}}));
  }
  auto key = bip340_share_checked_key_share(args.share);
  if (!key) co_return std::unexpected(std::move(key.error()));

  using ExportOutcome = std::optional<ecdsa::Xpriv>;
  auto driven = co_await join_share_parties<ExportOutcome>(std::move(args.host), args.room, args.share, **key,
                                                           kBip340ExportOp, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  crypto::Blake3& hasher = driven->session.setup.session_hasher();
  hasher.update((*key)->public_key.x_bytes());
  hasher.update(args.export_to.bytes());
  hasher.update(crypto::as_bytes(kBip340ExportLabel));

  // The share stays in this frame until the dispatch has ended.
  const bip340::Bip340KeyShare* key_share = *key;
  const PartyPubkeyMap* party_map = &args.share.partyid_pubkey_map;
  const PartyId to = *receiver;
  auto handler = [key_share, party_map, to](ProtocolExecutor root) {
    return bip340_export_handler(std::move(root), *key_share, *party_map, to);
  };
  register_handler(*driven, Version::V1_1_0, std::move(handler));

  auto exported = co_await dispatch_versioned(std::move(*driven));
  if (!exported) co_return std::unexpected(std::move(exported.error()));
  if (!*exported) co_return std::string();
  co_return ecdsa::xprv_to_string(**exported);
}

}  // namespace velto::executor
