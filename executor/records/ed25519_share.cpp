/*
 * Reads, writes and checks the stored Ed25519 share records, and turns them into FROST key shares.
 * Decoding reads a tag (or, for exportable records, a varint variant), then a tag-specific body,
 * then the transport key and party map through read_tail; encoding writes the same fields in the
 * same order. V1 and V2 bodies use fixed-width readers that collapse every refusal into one
 * bincode error, while Latest and exportable bodies pass each field codec's own error through. V1
 * shares are upgraded to V2 in memory, and V2 fields become a FROST key share by a round trip
 * through the 128-byte encoding, so the Latest reader's checks apply to them. Child derivation
 * builds on that key share, adding the spub tweak sum to both the secret and the public key.
 */
#include "executor/records/ed25519_share.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "crypto/blake3.hpp"
#include "sised/ed25519_codec.hpp"
#include "sised/secp256k1_codec.hpp"
#include "velto-frost-ed25519/spub.hpp"

namespace velto::executor {

namespace {

using Encoding = crypto::SecretArray<kKeyPairEncodingSize>;

// The fixed-width field readers: nothing on any refusal.
std::optional<crypto::EdPoint> read_fixed_point(sised::Decoder& d) {
  // A short read gives nothing. Otherwise the result is whatever EdPoint::from_bytes returns, so
  // its refusal also becomes nothing.
  auto bytes = d.take(32);
  if (!bytes) return std::nullopt;
  return crypto::EdPoint::from_bytes(*bytes);
}

std::optional<crypto::EdScalar> read_fixed_scalar(sised::Decoder& d) {
  // Consumes exactly 32 bytes. A non-canonical scalar is refused by from_canonical, not by this
  // function.
  auto bytes = d.take(32);
  if (!bytes) return std::nullopt;
  return crypto::EdScalar::from_canonical(*bytes);
}

// A non-zero u16; the fixed-width counts have no upper bound.
std::optional<std::uint16_t> read_fixed_nonzero(sised::Decoder& d) {
  auto v = d.read_u16();
  // Zero is refused the same way as a short read, so the caller cannot tell a zero field from a
  // truncated body.
  if (!v || *v == 0) return std::nullopt;
  return *v;
}

// The three 16-bit fields of a fixed-width body, in wire order.
struct FixedIds {
  PartyId party_id;
  std::uint16_t threshold;
  std::uint16_t num_parties;
};

// Reads the fields in the order fixed_width::write_ids writes them: party id, threshold, number of
// parties. The first refusal stops the read.
std::optional<FixedIds> read_fixed_ids(sised::Decoder& d) {
  auto party_id = read_fixed_nonzero(d);
  if (!party_id) return std::nullopt;
  auto threshold = read_fixed_nonzero(d);
  if (!threshold) return std::nullopt;
  auto num_parties = read_fixed_nonzero(d);
  if (!num_parties) return std::nullopt;
  // The non-zero check above is the only check applied to the party id here; the counts are not
  // compared with each other.
  return FixedIds{PartyId::unchecked(*party_id), *threshold, *num_parties};
}

// Writes 32 + 32 + 6 = 70 bytes (kV1BodySize). The field order must match read_ed25519_v1_body.
void write_v1_body(sised::Sink& sink, const Ed25519SecretShareV1& v) {
  sink.write(v.public_key.to_bytes());
  sink.write(v.secret_share.as_span());
  fixed_width::write_ids(sink, v.party_id, v.threshold, v.num_parties);
}

// Writes 102 bytes (kV2BodySize), with the chain code between the group key and the secret share,
// as read_ed25519_v2_body expects.
void write_v2_body(sised::Sink& sink, const Ed25519SecretShareV2& v) {
  sink.write(v.public_key.to_bytes());
  sink.write(v.chain_code);
  sink.write(v.secret_share.as_span());
  fixed_width::write_ids(sink, v.party_id, v.threshold, v.num_parties);
}

constexpr std::size_t kV1BodySize = 32 + 32 + 6;
constexpr std::size_t kV2BodySize = 32 + 32 + 32 + 6;
// Variant, seed share, three 16-bit fields, commitment.
constexpr std::size_t kPreimageShareSize = 1 + 32 + 6 + 33;

// A sink over the 128-byte area; refuses a write past the end.
struct Ed25519AreaWriter {
  Encoding* area;
  std::size_t written = 0;

  bool write(crypto::ByteSpan bytes) {
    // The subtraction cannot underflow because written never exceeds the area size. For example,
    // with 102 bytes written into 128, a 30-byte write is refused and copies nothing.
    if (bytes.size() > kKeyPairEncodingSize - written) return false;
    std::copy(bytes.begin(), bytes.end(), area->data() + written);
    written += bytes.size();
    return true;
  }
};

// The record's transport key and map, after its body.
template <class Share, class Body, class ReadMap>
std::expected<Share, sised::SisedError> read_tail(sised::Decoder& d, Body body, ReadMap&& read_map) {
  // The body is already decoded. The transport key is read next, then the map with the reader the
  // caller chose (counted or sorted). Errors from either step are returned unchanged.
  auto transport = read_transport_keypair(d);
  if (!transport) return std::unexpected(std::move(transport.error()));
  std::expected<PartyPubkeyMap, sised::SisedError> map = read_map(d);
  if (!map) return std::unexpected(std::move(map.error()));
  // Brace order follows the record's member order: key share, transport key pair, party map.
  return Share{std::move(body), std::move(*transport), std::move(*map)};
}

bool same_transport(const noise::NoiseKeyPair& a, const noise::NoiseKeyPair& b) noexcept {
  // Two key pairs are equal only when both the private and the public keys match.
  return a.private_key() == b.private_key() && a.public_key() == b.public_key();
}

}  // namespace

// ---------------------------------------------------------------------------
// Field groups.

std::expected<frost::FrostKeyShare, sised::SisedError> read_frost_keyshare_fields(sised::Decoder& d) {
  // Unlike the fixed-width readers, each field's own codec error is passed through, so a bad
  // point, scalar, zero id or out-of-range count each fail with its own message.
  auto public_key = sised::Codec<crypto::EdPoint>::decode(d);
  if (!public_key) return std::unexpected(std::move(public_key.error()));
  crypto::ByteArray<32> chain_code{};
  if (auto r = d.read_into(chain_code); !r) return std::unexpected(std::move(r.error()));
  auto secret = sised::Codec<crypto::EdScalar>::decode(d);
  if (!secret) return std::unexpected(std::move(secret.error()));
  auto party_id = sised::Codec<PartyId>::decode(d);
  if (!party_id) return std::unexpected(std::move(party_id.error()));
  // Threshold is read before the number of parties, matching write_ids. The designated initializer
  // below lists them the other way round only because it follows the struct's member order.
  auto threshold = read_number_of_parties(d);
  if (!threshold) return std::unexpected(std::move(threshold.error()));
  auto num_parties = read_number_of_parties(d);
  if (!num_parties) return std::unexpected(std::move(num_parties.error()));
  return frost::FrostKeyShare{
      .public_key = *public_key,
      .chain_code = chain_code,
      .secret_share = std::move(*secret),
      .party_id = *party_id,
      .num_parties = *num_parties,
      .threshold = *threshold,
  };
}

void write_frost_keyshare_fields(sised::Sink& sink, const frost::FrostKeyShare& key) {
  // Writes 32 + 32 + 32 + 6 = 102 bytes (kFrostKeyShareFieldsSize). The ids use the same
  // fixed_width layout as the V1 and V2 bodies.
  sink.write(key.public_key.to_bytes());
  sink.write(key.chain_code);
  sink.write(key.secret_share.as_span());
  fixed_width::write_ids(sink, key.party_id, key.threshold, key.num_parties);
}

std::expected<Ed25519SecretShareV1, sised::SisedError> read_ed25519_v1_body(sised::Decoder& d) {
  // Every refusal in this body, whatever its cause, becomes the same bincode_error().
  auto public_key = read_fixed_point(d);
  if (!public_key) return std::unexpected(bincode_error());
  auto secret = read_fixed_scalar(d);
  if (!secret) return std::unexpected(bincode_error());
  auto ids = read_fixed_ids(d);
  if (!ids) return std::unexpected(bincode_error());
  return Ed25519SecretShareV1{*public_key, std::move(*secret), ids->party_id, ids->threshold, ids->num_parties};
}

std::expected<Ed25519SecretShareV2, sised::SisedError> read_ed25519_v2_body(sised::Decoder& d) {
  auto public_key = read_fixed_point(d);
  if (!public_key) return std::unexpected(bincode_error());
  crypto::ByteArray<32> chain_code{};
  // A short chain code is reported with the same bincode_error as every other failure in this
  // body.
  if (!d.read_into(chain_code)) return std::unexpected(bincode_error());
  auto secret = read_fixed_scalar(d);
  if (!secret) return std::unexpected(bincode_error());
  auto ids = read_fixed_ids(d);
  if (!ids) return std::unexpected(bincode_error());
  return Ed25519SecretShareV2{*public_key,     chain_code,     std::move(*secret),
                              ids->party_id,   ids->threshold, ids->num_parties};
}

// ---------------------------------------------------------------------------
// Records.

bool operator==(const Ed25519StorableSecretShare& a, const Ed25519StorableSecretShare& b) noexcept {
  // key_share compares as a variant, so shares with different tags are unequal even if their
  // common fields match.
  return a.key_share == b.key_share && same_transport(a.transport_keypair, b.transport_keypair) &&
         a.partyid_pubkey_map == b.partyid_pubkey_map;
}

bool operator==(const ExportableEd25519StorableSecretShare& a, const ExportableEd25519StorableSecretShare& b) noexcept {
  return a.key_share == b.key_share && same_transport(a.transport_keypair, b.transport_keypair) &&
         a.partyid_pubkey_map == b.partyid_pubkey_map;
}

std::string ed25519_share_encode(const Ed25519StorableSecretShare& share) { return encode_share_text(share); }

std::expected<Ed25519StorableSecretShare, ShareArgError> ed25519_share_decode(std::string_view text) {
  return decode_share_text<Ed25519StorableSecretShare>(text);
}

std::string exportable_ed25519_share_encode(const ExportableEd25519StorableSecretShare& share) {
  return encode_share_text(share);
}

std::expected<ExportableEd25519StorableSecretShare, ShareArgError> exportable_ed25519_share_decode(
    std::string_view text) {
  return decode_share_text<ExportableEd25519StorableSecretShare>(text);
}

std::expected<void, ShareArgError> ed25519_share_check(const Ed25519StorableSecretShare& share) {
  // Each of the three alternatives has party_id, threshold and num_parties, so one lambda serves
  // every tag. The map and transport public key are passed so the counts can be checked against
  // them.
  return std::visit(
      [&share](const auto& key) {
        return check_share_counts(key.party_id, key.threshold, key.num_parties, &share.partyid_pubkey_map,
                                  &share.transport_keypair.public_key());
      },
      share.key_share);
}

std::expected<void, ShareArgError> exportable_ed25519_share_check(const ExportableEd25519StorableSecretShare& share) {
  const frost::FrostKeyShare& key = share.key_share.key_share;
  // The FROST half is checked first. If it fails, that error is returned and the seed half is
  // never examined.
  if (auto usable = check_share_counts(key.party_id, key.threshold, key.num_parties, &share.partyid_pubkey_map,
                                       &share.transport_keypair.public_key());
      !usable) {
    return usable;
  }
  const frost::PreimageShare& seed = share.key_share.preimage_share;
  // The seed half has no map or transport key to compare against, so both pointers are null and
  // seed_share is set.
  return check_share_counts(seed.party_id, seed.threshold, seed.num_parties, nullptr, nullptr,
                            /*seed_share=*/true);
}

std::expected<Ed25519StorableSecretShare, ShareArgError> ed25519_share_decode_checked(std::string_view text) {
  // Decoding errors are reported before any check runs; the check sees only a fully decoded share.
  return decode_usable_share<Ed25519StorableSecretShare>(text, ed25519_share_decode, ed25519_share_check);
}

std::expected<ExportableEd25519StorableSecretShare, ShareArgError> exportable_ed25519_share_decode_checked(
    std::string_view text) {
  return decode_usable_share<ExportableEd25519StorableSecretShare>(text, exportable_ed25519_share_decode,
                                                                   exportable_ed25519_share_check);
}

// ---------------------------------------------------------------------------
// Upgrade and key shares.

Ed25519SecretShareV2 ed25519_share_upgrade_v1_v2(const Ed25519SecretShareV1& share) {
  // The chain code depends only on the compressed group key. Every party that upgrades a share of
  // the same key therefore derives the same chain code without any exchange.
  const crypto::ByteArray<32> chain_code =
      crypto::blake3_derive_key(kEd25519V1V2ChainCodeContext, share.public_key.to_bytes());
  return Ed25519SecretShareV2{share.public_key, chain_code,      share.secret_share,
                              share.party_id,   share.threshold, share.num_parties};
}

crypto::SecretArray<kKeyPairEncodingSize> frost_keyshare_encode(const frost::FrostKeyShare& key) {
  // The sink forwards each write to Ed25519AreaWriter, which fills area from the front. The 102
  // written bytes leave the rest of the 128-byte area untouched.
  Encoding area;
  Ed25519AreaWriter writer{&area};
  sised::Sink sink = sised::Sink::callback(
      &writer, [](void* ctx, crypto::ByteSpan bytes) { return static_cast<Ed25519AreaWriter*>(ctx)->write(bytes); });
  write_frost_keyshare_fields(sink, key);
  // ok() turns false once the writer refuses a write. That failure panics here instead of
  // returning an error.
  if (!sink.ok()) velto::panic(std::string(kKeyPairSerializePanicText));
  return area;
}

std::expected<frost::FrostKeyShare, sised::SisedError> frost_keyshare_decode(
    const crypto::SecretArray<kKeyPairEncodingSize>& bytes) {
  // The decoder spans all 128 bytes. Bytes after the first 102 are neither read nor checked here.
  sised::Decoder d(bytes.span());
  return read_frost_keyshare_fields(d);
}

std::expected<frost::FrostKeyShare, ExecutorFailure> ed25519_share_v2_to_keypair(const Ed25519SecretShareV2& fields) {
  const frost::FrostKeyShare key{
      .public_key = fields.public_key,
      .chain_code = fields.chain_code,
      .secret_share = fields.secret_share,
      .party_id = fields.party_id,
      .num_parties = fields.num_parties,
      .threshold = fields.threshold,
  };
  // The round trip applies the Latest reader's checks to fixed-width fields. For example, a V2
  // share with num_parties 9000 encodes without complaint, but read_number_of_parties refuses it
  // on the way back. Every decode error collapses into InvalidKeyShare.
  auto back = frost_keyshare_decode(frost_keyshare_encode(key));
  if (!back) return std::unexpected(ExecutorFailure(ExecutorErrorKind::InvalidKeyShare{}));
  return std::move(*back);
}

std::expected<MaybeBorrowed<frost::FrostKeyShare>, ExecutorFailure> ed25519_share_to_keypair(
    const Ed25519StorableSecretShare& share) {
  using Result = MaybeBorrowed<frost::FrostKeyShare>;
  // A Latest share needs no round trip and is returned borrowed.
  if (const auto* latest = std::get_if<frost::FrostKeyShare>(&share.key_share)) return Result::borrowed(*latest);
  // V1 is upgraded into a local copy; the stored share itself is never changed.
  const Ed25519SecretShareV2 fields = std::holds_alternative<Ed25519SecretShareV1>(share.key_share)
                                          ? ed25519_share_upgrade_v1_v2(std::get<Ed25519SecretShareV1>(share.key_share))
                                          : std::get<Ed25519SecretShareV2>(share.key_share);
  auto key = ed25519_share_v2_to_keypair(fields);
  if (!key) return std::unexpected(std::move(key.error()));
  return Result::owned(std::move(*key));
}

std::expected<Ed25519ExtendedKeyShare, ExecutorFailure> ed25519_share_derive_child(
    const Ed25519StorableSecretShare& share, std::span<const std::uint32_t> path) {
  auto key = ed25519_share_to_keypair(share);
  if (!key) return std::unexpected(std::move(key.error()));
  // A reference into key, which may be owned or borrowed. It stays valid as long as key is alive.
  const frost::FrostKeyShare& parent_share = key->get();

  frost::ExtendedEd25519Key parent;
  parent.public_key = frost::EdCurvePoint::from_point(parent_share.public_key);
  parent.chain_code = parent_share.chain_code;
  // Only the group key and chain code enter the derivation. A refused path yields nullopt and is
  // reported with the path.
  const std::optional<frost::DerivedSpub> derived = frost::spub_derive_path(parent, path);
  if (!derived) return std::unexpected(ExecutorFailure(invalid_derivation_path_error(path)));
  // The tweak sum is added mod l. A sum that lands on zero is refused as an invalid path, like a
  // bad step.
  crypto::EdScalar child_secret = parent_share.secret_share + derived->tweak_sum;
  if (child_secret.is_zero()) return std::unexpected(ExecutorFailure(invalid_derivation_path_error(path)));
  // The derivation's child key is the parent plus tweak sum·B; computed in the
  // subgroup type directly, which needs no membership check.
  const crypto::EdPoint child_key = parent_share.public_key + crypto::EdPoint::base_mul(derived->tweak_sum);

  // The child keeps the parent's party id and counts. Chain code, depth, fingerprint and child
  // number all come from the derived node.
  return Ed25519ExtendedKeyShare{
      frost::FrostKeyShare{
          .public_key = child_key,
          .chain_code = derived->key.chain_code,
          .secret_share = std::move(child_secret),
          .party_id = parent_share.party_id,
          .num_parties = parent_share.num_parties,
          .threshold = parent_share.threshold,
      },
      derived->key.depth,
      derived->key.parent_fingerprint,
      derived->key.child_number,
  };
}

}  // namespace velto::executor

namespace velto::sised {

using executor::Ed25519SecretShareV1;
using executor::Ed25519SecretShareV2;
using executor::Ed25519ShareTag;
using executor::Ed25519StorableSecretShare;
using executor::ExportableEd25519StorableSecretShare;

void Codec<Ed25519StorableSecretShare>::encode(Sink& s, const Ed25519StorableSecretShare& v) {
  // The tag written is the variant index through tag(), so the alternative chosen below always
  // matches it.
  write_u32(s, static_cast<std::uint32_t>(v.tag()));
  std::visit(
      [&s](const auto& share) {
        using T = std::remove_cvref_t<decltype(share)>;
        if constexpr (std::is_same_v<T, Ed25519SecretShareV1>) {
          executor::write_v1_body(s, share);
        } else if constexpr (std::is_same_v<T, Ed25519SecretShareV2>) {
          executor::write_v2_body(s, share);
        } else {
          executor::write_frost_keyshare_fields(s, share);
        }
      },
      v.key_share);
  // Only the transport private key is written. Reading recovers the public key through
  // read_transport_keypair.
  executor::write_transport_private_key(s, v.transport_keypair);
  // Latest uses the sorted map form and V1/V2 use the counted form, matching the reader each
  // decode branch passes to read_tail.
  if (v.tag() == Ed25519ShareTag::Latest) {
    executor::write_sorted_party_map(s, v.partyid_pubkey_map);
  } else {
    executor::write_counted_party_map(s, v.partyid_pubkey_map);
  }
}

std::size_t Codec<Ed25519StorableSecretShare>::size(const Ed25519StorableSecretShare& v) noexcept {
  // The 32 bytes of the transport private key.
  const std::size_t tail = 32;
  switch (v.tag()) {
    case Ed25519ShareTag::V1:
      // V1 totals 4 + 70 + 32 + map = 106 + map bytes, and V2 totals 138 + map.
      return 4 + executor::kV1BodySize + tail + executor::counted_party_map_size(v.partyid_pubkey_map);
    case Ed25519ShareTag::V2:
      return 4 + executor::kV2BodySize + tail + executor::counted_party_map_size(v.partyid_pubkey_map);
    // Latest breaks out of the switch to the return below: 4 + 102 + 32 + sorted map size.
    case Ed25519ShareTag::Latest:
      break;
  }
  return 4 + executor::kFrostKeyShareFieldsSize + tail + executor::sorted_party_map_size(v.partyid_pubkey_map);
}

std::expected<Ed25519StorableSecretShare, SisedError> Codec<Ed25519StorableSecretShare>::decode(Decoder& d) {
  // The tag is always four bytes. A value outside 0 to 2 reaches the default branch, which reads
  // nothing more.
  auto tag = d.read_u32();
  if (!tag) return std::unexpected(std::move(tag.error()));
  switch (*tag) {
    case static_cast<std::uint32_t>(Ed25519ShareTag::V1): {
      auto body = executor::read_ed25519_v1_body(d);
      if (!body) return std::unexpected(std::move(body.error()));
      return executor::read_tail<Ed25519StorableSecretShare>(d, std::move(*body), executor::read_counted_party_map);
    }
    case static_cast<std::uint32_t>(Ed25519ShareTag::V2): {
      auto body = executor::read_ed25519_v2_body(d);
      if (!body) return std::unexpected(std::move(body.error()));
      return executor::read_tail<Ed25519StorableSecretShare>(d, std::move(*body), executor::read_counted_party_map);
    }
    case static_cast<std::uint32_t>(Ed25519ShareTag::Latest): {
      auto body = executor::read_frost_keyshare_fields(d);
      if (!body) return std::unexpected(std::move(body.error()));
      return executor::read_tail<Ed25519StorableSecretShare>(d, std::move(*body), executor::read_sorted_party_map);
    }
    default:
      return std::unexpected(SisedError::custom(kInvalidDiscriminant));
  }
}

void Codec<frost::ExportableEd25519KeyShare>::encode(Sink& s, const frost::ExportableEd25519KeyShare& v) {
  // Writes the seed share, its ids, its commitment, then the FROST fields: 32 + 6 + 33 + 102 = 173
  // bytes (kSize).
  const frost::PreimageShare& p = v.preimage_share;
  encode_value(s, p.share);
  executor::fixed_width::write_ids(s, p.party_id, p.threshold, p.num_parties);
  encode_value(s, p.commitment);
  executor::write_frost_keyshare_fields(s, v.key_share);
}

std::expected<frost::ExportableEd25519KeyShare, SisedError> Codec<frost::ExportableEd25519KeyShare>::decode(
    Decoder& d) {
  // The seed share is read with the crypto::Scalar codec, not the Ed25519 scalar reader used for
  // the FROST half.
  auto share = Codec<crypto::Scalar>::decode(d);
  if (!share) return std::unexpected(std::move(share.error()));
  auto party_id = Codec<PartyId>::decode(d);
  if (!party_id) return std::unexpected(std::move(party_id.error()));
  auto threshold = executor::read_number_of_parties(d);
  if (!threshold) return std::unexpected(std::move(threshold.error()));
  auto num_parties = executor::read_number_of_parties(d);
  if (!num_parties) return std::unexpected(std::move(num_parties.error()));
  auto commitment = executor::read_key_point(d);
  if (!commitment) return std::unexpected(std::move(commitment.error()));
  auto key_share = executor::read_frost_keyshare_fields(d);
  if (!key_share) return std::unexpected(std::move(key_share.error()));
  return frost::ExportableEd25519KeyShare{
      frost::PreimageShare{std::move(*commitment), std::move(*share), *party_id, *threshold, *num_parties},
      std::move(*key_share),
  };
}

void Codec<ExportableEd25519StorableSecretShare>::encode(Sink& s, const ExportableEd25519StorableSecretShare& v) {
  // The only variant. The decoder refuses any other value.
  write_varint(s, 0);
  Codec<frost::ExportableEd25519KeyShare>::encode(s, v.key_share);
  executor::write_transport_private_key(s, v.transport_keypair);
  executor::write_sorted_party_map(s, v.partyid_pubkey_map);
}

std::size_t Codec<ExportableEd25519StorableSecretShare>::size(const ExportableEd25519StorableSecretShare& v) noexcept {
  // 72 + 102 + 32 + map bytes. The 72 already includes the one-byte varint written by encode.
  return executor::kPreimageShareSize + executor::kFrostKeyShareFieldsSize + 32 +
         executor::sorted_party_map_size(v.partyid_pubkey_map);
}

std::expected<ExportableEd25519StorableSecretShare, SisedError> Codec<ExportableEd25519StorableSecretShare>::decode(
    Decoder& d) {
  auto variant = d.read_varint();
  if (!variant) return std::unexpected(std::move(variant.error()));
  // Only variant 0 exists. Any other value fails before the body is read.
  if (*variant != 0) return std::unexpected(SisedError::custom(kInvalidDiscriminant));
  auto body = Codec<frost::ExportableEd25519KeyShare>::decode(d);
  if (!body) return std::unexpected(std::move(body.error()));
  return executor::read_tail<ExportableEd25519StorableSecretShare>(d, std::move(*body),
                                                                   executor::read_sorted_party_map);
}

}  // namespace velto::sised
