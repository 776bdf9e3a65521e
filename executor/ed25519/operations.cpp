// The bodies of key generation, signing and export, and the record helpers
// that every body of this folder uses.
#include "executor/ed25519/operations.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/codec.hpp"
#include "executor/common/party_set_join.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/ed25519/handlers.hpp"
#include "executor/lib/dispatch.hpp"
#include "executor/lib/drivers.hpp"
#include "velto-frost-ed25519/spub.hpp"

namespace velto::executor {

namespace {

// The one failure every check of ed25519_usable_key_share returns, so a caller cannot tell which
// check refused the share.
ExecutorFailure invalid_key_share() { return ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::InvalidKeyShare{}}); }

// Joins the room of the share's parties with the share's transport key, n
// and t (of `key`, the checked key share of `share`).
template <class T>
boost::asio::awaitable<std::expected<VersionedHandlers<T>, ExecutorFailure>> join_share_parties(
    server_tools::HostAuthority host, server_tools::RoomUuid room, const Ed25519StorableSecretShare& share,
    const frost::FrostKeyShare& key, std::string_view operation, RelayTimings timings) {
  // n and t come from the key share that ed25519_usable_key_share has already checked, not from
  // the record's fields, so a share whose threshold exceeds its party count never reaches the
  // room.
  co_return co_await drive_sign_type<T>(std::move(host), room, share.transport_keypair, share.partyid_pubkey_map,
                                        key.num_parties, key.threshold, operation, timings);
}

}  // namespace

DoubleOutput ed25519_keygen_output(const Ed25519StorableSecretShare& share) {
  // The library writes tag 2 only; its key share is the record's own.
  const auto& key = std::get<frost::FrostKeyShare>(share.key_share);
  // std::get throws std::bad_variant_access for any other alternative; the keygen body below
  // builds its record with in_place_index<2>.
  return DoubleOutput(crypto::hex_encode(key.public_key.to_bytes()), ed25519_share_encode(share));
}

std::expected<MaybeBorrowed<frost::FrostKeyShare>, ExecutorFailure> ed25519_usable_key_share(
    const Ed25519StorableSecretShare& share) {
  // Checks run in order: a decoding failure passes through unchanged, then the own-entry check,
  // then the threshold. A share for party 3 whose map lacks 3, or maps it to another transport
  // key, is refused here.
  auto key = ed25519_share_to_keypair(share);
  if (!key) return std::unexpected(std::move(key.error()));
  const frost::FrostKeyShare& k = key->get();
  const auto own = share.partyid_pubkey_map.find(k.party_id);
  if (own == share.partyid_pubkey_map.end() || !(own->second == share.transport_keypair.public_key())) {
    return std::unexpected(invalid_key_share());
  }
  // Threshold 0, or 3 with 2 parties, is refused; 2 of 2 passes.
  if (k.threshold == 0 || k.threshold > k.num_parties) return std::unexpected(invalid_key_share());
  // The value goes back as ed25519_share_to_keypair made it; if it borrows, it refers into
  // `share`, which must outlive it.
  return key;
}

boost::asio::awaitable<OperationResult<DoubleOutput>> ed25519_keygen_body(KeygenArgs args) {
  std::vector<noise::PublicKey> keygen_ids(args.keygen_ids.begin(), args.keygen_ids.end());
  auto driven = co_await drive_keygen_type<frost::FrostKeyShare>(std::move(args.host), args.room, args.own,
                                                                 std::move(keygen_ids), args.n, args.t,
                                                                 kEd25519KeygenOp, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));
  // A successful keygen drive must carry the party map. It is moved out and reset here, before the
  // driver is moved into the dispatch, so the stored share can take it afterwards.
  if (!driven->party_keys) panic(std::string(kNoPartyMapPanic));
  PartyPubkeyMap party_map = std::move(*driven->party_keys);
  driven->party_keys.reset();

  // Keygen binds only its label into the session hasher. Every party must bind the same bytes
  // before dispatch.
  driven->session.setup.session_hasher().update(crypto::as_bytes(kEd25519KeygenLabel));

  const std::uint16_t threshold = args.t;
  auto handler = [threshold](ProtocolExecutor root) { return ed25519_keygen_handler(std::move(root), threshold); };
  register_handler(*driven, Version::V1_1_0, std::move(handler));

  auto key_share = co_await dispatch_versioned(std::move(*driven));
  if (!key_share) co_return std::unexpected(std::move(key_share.error()));
  // The record stores the new key share under variant index 2, with this party's own transport
  // keypair and the map taken from the driver.
  Ed25519StorableSecretShare share{Ed25519KeyShare(std::in_place_index<2>, std::move(*key_share)), std::move(args.own),
                                   std::move(party_map)};
  co_return ed25519_keygen_output(share);
}

boost::asio::awaitable<OperationResult<std::string>> ed25519_sign_body(Ed25519SignArgs args) {
  // Derivation and the usability check both finish before the room is joined. A share that fails
  // both reports the derivation error.
  auto derived = ed25519_share_derive_child(args.share, args.path);
  if (!derived) co_return std::unexpected(std::move(derived.error()));
  auto key = ed25519_usable_key_share(args.share);
  if (!key) co_return std::unexpected(std::move(key.error()));

  auto driven = co_await join_share_parties<crypto::ByteArray<64>>(std::move(args.host), args.room, args.share,
                                                                   key->get(), kEd25519SignOp, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  crypto::Blake3& hasher = driven->session.setup.session_hasher();
  // Binding order is derived child key, message, label. Every party must feed identical bytes, so
  // the session binds the child that is signed, not the root key.
  hasher.update(derived->key_share.public_key.to_bytes());
  hasher.update(args.message);
  hasher.update(crypto::as_bytes(kEd25519SigningLabel));

  // The message stays in this frame until the dispatch has ended.
  const crypto::Bytes* message = &args.message;
  // The message is captured by pointer to avoid copying it; the child key share is moved into the
  // handler.
  auto handler = [message, child = std::move(derived->key_share)](ProtocolExecutor root) {
    return ed25519_sign_handler(std::move(root), *message, child);
  };
  register_handler(*driven, Version::V1_1_0, std::move(handler));

  auto signature = co_await dispatch_versioned(std::move(*driven));
  if (!signature) co_return std::unexpected(std::move(signature.error()));
  co_return crypto::hex_encode(*signature);
}

boost::asio::awaitable<OperationResult<std::string>> ed25519_export_body(
    ExportArgs<Ed25519StorableSecretShare> args) {
  // The receiver is resolved before the share is checked. An export_to key missing from the map
  // therefore reports PartyNotFound, even for an unusable share.
  const std::optional<PartyId> receiver = party_of_key(args.share.partyid_pubkey_map, args.export_to);
  if (!receiver) {
    co_return std::unexpected(ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::PartyNotFound{args.export_to}}));
  }
  auto key = ed25519_usable_key_share(args.share);
  if (!key) co_return std::unexpected(std::move(key.error()));

  using ExtractOutcome = std::optional<frost::ExtractedPrivateKey>;
  auto driven = co_await join_share_parties<ExtractOutcome>(std::move(args.host), args.room, args.share, key->get(),
                                                            kEd25519ExtractOp, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  crypto::Blake3& hasher = driven->session.setup.session_hasher();
  // Export binds the root group key, the receiver's transport key bytes and the label, so parties
  // disagreeing on the receiver end up in different sessions.
  hasher.update(key->get().public_key.to_bytes());
  hasher.update(args.export_to.bytes());
  hasher.update(crypto::as_bytes(kEd25519ExtractLabel));

  // The share (and the key share it lends) stays in this frame until the
  // dispatch has ended.
  const frost::FrostKeyShare* key_share = &key->get();
  const PartyPubkeyMap* party_map = &args.share.partyid_pubkey_map;
  const PartyId to = *receiver;
  auto handler = [key_share, party_map, to](ProtocolExecutor root) {
    return ed25519_extract_handler(std::move(root), *key_share, *party_map, to);
  };
  register_handler(*driven, Version::V1_1_0, std::move(handler));

  auto extracted = co_await dispatch_versioned(std::move(*driven));
  if (!extracted) co_return std::unexpected(std::move(extracted.error()));
  // A party that is not the receiver gets an empty optional and returns the empty string; only the
  // receiver encodes an spriv.
  if (!*extracted) co_return std::string();
  co_return frost::spriv_encode(**extracted);
}

}  // namespace velto::executor
