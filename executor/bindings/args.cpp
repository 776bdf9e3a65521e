/*
 * Turns raw C-interface arguments into checked values. Each argument function pairs one input with
 * its length bound, a parser and an FfiErrorKind naming that argument, so any failure comes back
 * as an FfiError of that kind. keygen_args and identity_args run these checks in a fixed order:
 * host, room, counts, own secret, then peer ids. They return the first error, so a call with
 * several bad arguments reports only the earliest one. Hex values of 32 bytes are parsed into
 * secret arrays and copied into plain byte arrays when the value is public.
 */
#include "executor/bindings/args.hpp"

#include <algorithm>
#include <string>

#include "crypto/codec.hpp"
#include "executor/bindings/c_api.hpp"

namespace velto::executor::ffi {

namespace {
// Copies a secret array's bytes into a plain array, for values such as a message hash or chain
// code that are public.
crypto::ByteArray<32> public_bytes(const crypto::SecretArray<32>& secret) {
  crypto::ByteArray<32> out{};
  const auto bytes = secret.span();
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}
}  // namespace

std::expected<server_tools::HostAuthority, FfiError> host_arg(ConstStr host_url) {
  auto authority = host_authority_arg(host_url);
  if (!authority) return std::unexpected(std::move(authority.error()));
  // The host authority is always built for TLS.
  return server_tools::HostAuthority::with_tls(std::move(*authority));
}

std::expected<server_tools::RoomUuid, FfiError> room_arg(ConstStr room_uuid) {
  // 32 hex digits: a longer text is refused by its length, as the parser does.
  return decode_sized_arg(room_uuid, FfiErrorKind::InvalidUUID, 32, server_tools::parse_room_uuid,
                          [](std::uint64_t len) {
                            // Builds the error for a text refused by its length. For example,
                            // length 33 gives odd_length and length 34 gives
                            // invalid_string_length(34).
                            return len % 2 != 0 ? server_tools::RoomUuidParseError::odd_length()
                                                : server_tools::RoomUuidParseError::invalid_string_length(
                                                      static_cast<std::size_t>(len));
                          });
}

std::expected<std::uint16_t, FfiError> party_count_arg(std::uint16_t value) {
  // Accepts 1..kMaxNumberOfParties and refuses 0. The same check serves both n and t, and t is not
  // compared with n here.
  if (value == 0 || value > kMaxNumberOfParties) {
    return std::unexpected(FfiError(FfiErrorKind::InvalidNumberOfParties, InvalidNumberOfParties(value)));
  }
  return value;
}

std::expected<noise::NoiseKeyPair, FfiError> keygen_secret_arg(ConstStr keygen_secret) {
  // The own keypair text must be exactly 64 characters. A refused length is reported inside
  // KeypairArgError.
  return decode_sized_arg(keygen_secret, FfiErrorKind::InvalidKeygenInitKeypair, 64, parse_keygen_secret,
                          [](std::uint64_t len) {
                            return KeypairArgError(KeypairArgError::Length{static_cast<std::size_t>(len)});
                          });
}

std::expected<noise::PublicKey, FfiError> keygen_id_arg(ConstStr keygen_id) {
  // The id has no fixed length, only the kMaxKeyTextLength bound.
  return decode_arg(keygen_id, FfiErrorKind::InvalidKeygenId, kMaxKeyTextLength, parse_keygen_id);
}

std::expected<KeygenIdSet, FfiError> optional_keygen_ids_arg(ConstStrArray keygen_ids) {
  return parse_optional_keygen_ids(keygen_ids.ptr, keygen_ids.count);
}

std::expected<EcdsaStorableSecretShare, FfiError> ecdsa_share_arg(ConstStr secret_share) {
  // All three share decoders go through the same kMaxShareTextLength bound and the same error
  // kind; only the checked parser differs.
  return decode_arg(secret_share, FfiErrorKind::InvalidSecretShare, kMaxShareTextLength, ecdsa_share_decode_checked);
}

std::expected<ExportableEd25519StorableSecretShare, FfiError> exportable_ed25519_share_arg(ConstStr secret_share) {
  return decode_arg(secret_share, FfiErrorKind::InvalidSecretShare, kMaxShareTextLength,
                    exportable_ed25519_share_decode_checked);
}

std::expected<Ed25519StorableSecretShare, FfiError> ed25519_share_arg(ConstStr secret_share) {
  return decode_arg(secret_share, FfiErrorKind::InvalidSecretShare, kMaxShareTextLength, ed25519_share_decode_checked);
}

std::expected<crypto::Bytes, FfiError> message_arg(ConstStr message) {
  // The message is any hex text up to kMaxMessageTextLength, decoded to bytes of the matching
  // length.
  return decode_arg(message, FfiErrorKind::InvalidMessage, kMaxMessageTextLength, crypto::hex_decode);
}

std::expected<crypto::ByteArray<32>, FfiError> msg_hash_arg(ConstStr msg_hash) {
  // The hash is parsed as a 32-byte secret array and then copied out as plain bytes.
  auto bytes = hex32_arg(msg_hash);
  if (!bytes) return std::unexpected(FfiError(FfiErrorKind::InvalidMessage, std::move(bytes.error())));
  return public_bytes(*bytes);
}

std::expected<crypto::SecretArray<32>, FfiError> private_key_arg(ConstStr private_key) {
  auto key = hex32_arg(private_key);
  if (!key) return std::unexpected(FfiError(FfiErrorKind::InvalidPrivateKey, std::move(key.error())));
  // The private key stays in its secret array.
  return std::move(*key);
}

std::expected<std::optional<crypto::ByteArray<32>>, FfiError> chain_code_arg(ConstStr chain_code) {
  auto code = optional_hex32_arg(chain_code);
  if (!code) return std::unexpected(FfiError(FfiErrorKind::InvalidChaincode, std::move(code.error())));
  // An absent chain code is an empty optional, not an error.
  if (!*code) return std::optional<crypto::ByteArray<32>>();
  return std::optional<crypto::ByteArray<32>>(public_bytes(**code));
}

std::expected<std::vector<std::uint32_t>, FfiError> derivation_path_arg(U32Array path) {
  // The path may hold at most kMaxDerivationPathLength elements. A bad element is reported as
  // InvalidDerivationElement.
  return u32_array_arg(path.ptr, path.count, FfiErrorKind::InvalidDerivationElement, kMaxDerivationPathLength);
}

std::expected<KeygenArgs, FfiError> keygen_args(std::uint16_t n, std::uint16_t t, ConstStr keygen_secret,
                                                ConstStr room_uuid, ConstStr host_url, ConstStrArray keygen_ids) {
  // The checks run in the order host, room, n, t, secret, ids, and the first failure is the one
  // returned.
  auto host = host_arg(host_url);
  if (!host) return std::unexpected(std::move(host.error()));
  auto room = room_arg(room_uuid);
  if (!room) return std::unexpected(std::move(room.error()));
  auto parties = party_count_arg(n);
  if (!parties) return std::unexpected(std::move(parties.error()));
  auto threshold = party_count_arg(t);
  if (!threshold) return std::unexpected(std::move(threshold.error()));
  auto own = keygen_secret_arg(keygen_secret);
  if (!own) return std::unexpected(std::move(own.error()));
  auto ids = optional_keygen_ids_arg(keygen_ids);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return KeygenArgs(std::move(*host), *room, *parties, *threshold, std::move(*own), std::move(*ids));
}

// Takes only a threshold, with no party count. Its parameters come in a different order from
// keygen_args, but the checks still run host, room, threshold, secret, ids.
std::expected<IdentityArgs, FfiError> identity_args(std::uint16_t threshold, ConstStr keygen_secret,
                                                    ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url) {
  auto host = host_arg(host_url);
  if (!host) return std::unexpected(std::move(host.error()));
  auto room = room_arg(room_uuid);
  if (!room) return std::unexpected(std::move(room.error()));
  auto t = party_count_arg(threshold);
  if (!t) return std::unexpected(std::move(t.error()));
  auto own = keygen_secret_arg(keygen_secret);
  if (!own) return std::unexpected(std::move(own.error()));
  auto ids = optional_keygen_ids_arg(keygen_ids);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return IdentityArgs(std::move(*host), *room, *t, std::move(*own), std::move(*ids));
}

}  // namespace velto::executor::ffi
