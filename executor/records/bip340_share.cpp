/*
 * Reads, writes and checks the stored BIP340 share record. The sised codec writes a named head,
 * then the key share's ECDSA key-pair fields, the transport private key and the sorted party map,
 * and its decode reads them back in that same order, stopping at the first refusal. The text
 * functions wrap that codec. The checked reader runs bip340_share_check after decoding, so a share
 * whose counts or party map disagree is refused there. bip340_share_checked_key_share repeats the
 * own-entry check for a share already in memory and returns a pointer into it.
 */
#include "executor/records/bip340_share.hpp"

#include "sised/secp256k1_codec.hpp"

namespace velto::executor {

// Transport key pairs are compared through same_transport_keypair rather than ==, while the key
// share and the party map use their own equality.
bool operator==(const Bip340StorableSecretShare& a, const Bip340StorableSecretShare& b) noexcept {
  return a.key_share == b.key_share && same_transport_keypair(a.transport_keypair, b.transport_keypair) &&
         a.partyid_pubkey_map == b.partyid_pubkey_map;
}

std::string bip340_share_encode(const Bip340StorableSecretShare& share) { return encode_share_text(share); }

std::expected<Bip340StorableSecretShare, ShareArgError> bip340_share_decode(std::string_view text) {
  return decode_share_text<Bip340StorableSecretShare>(text);
}

// Only the party id and the two counts of the key share reach the check, together with the map and
// the transport key pair; the secret and the group key are not examined here.
std::expected<void, ShareArgError> bip340_share_check(const Bip340StorableSecretShare& share) {
  const bip340::Bip340KeyShare& key = share.key_share;
  return check_named_share(share.partyid_pubkey_map, key.party_id, key.threshold, key.num_parties,
                           share.transport_keypair);
}

std::expected<Bip340StorableSecretShare, ShareArgError> bip340_share_decode_checked(std::string_view text) {
  return decode_usable_share<Bip340StorableSecretShare>(text, bip340_share_decode, bip340_share_check);
}

std::expected<const bip340::Bip340KeyShare*, ExecutorFailure> bip340_share_checked_key_share(
    const Bip340StorableSecretShare& share) {
  const bip340::Bip340KeyShare& key = share.key_share;
  // The returned pointer points into share, so it is valid only while share lives. A failed
  // own-entry check is passed on unchanged as the error.
  auto consistent = check_own_share_entry(share.partyid_pubkey_map, key.party_id, key.threshold, key.num_parties,
                                          share.transport_keypair);
  if (!consistent) return std::unexpected(std::move(consistent.error()));
  return &key;
}

}  // namespace velto::executor

namespace velto::sised {

using executor::Bip340StorableSecretShare;

namespace {
// Prefix (6), variant (1), the key pair fields.
constexpr std::size_t kBodySize = 6 + 1 + executor::kEcdsaKeyPairFieldsSize;
}  // namespace

void Codec<Bip340StorableSecretShare>::encode(Sink& s, const Bip340StorableSecretShare& v) {
  // The field order here must match decode below, and size must count exactly these bytes.
  executor::write_named_share_head(s, executor::kBip340SharePrefix);
  executor::write_ecdsa_keypair_fields(s, v.key_share);
  executor::write_transport_private_key(s, v.transport_keypair);
  executor::write_sorted_party_map(s, v.partyid_pubkey_map);
}

std::size_t Codec<Bip340StorableSecretShare>::size(const Bip340StorableSecretShare& v) noexcept {
  // The 32 is the transport private key; kBodySize covers the six prefix bytes, the one-byte
  // variant and the key-pair fields, and the map adds its own length.
  return kBodySize + 32 + executor::sorted_party_map_size(v.partyid_pubkey_map);
}

std::expected<Bip340StorableSecretShare, SisedError> Codec<Bip340StorableSecretShare>::decode(Decoder& d) {
  // A wrong prefix or variant stops the read here, before any secret field is touched.
  if (auto head = executor::read_named_share_head(d, executor::kBip340SharePrefix); !head) {
    return std::unexpected(std::move(head.error()));
  }
  // The group key's reader refuses the identity, which no key generation
  // produces and which the key's text forms cannot express.
  auto key = executor::read_ecdsa_keypair_fields(d);
  if (!key) return std::unexpected(std::move(key.error()));
  auto transport = executor::read_transport_keypair(d);
  if (!transport) return std::unexpected(std::move(transport.error()));
  auto map = executor::read_sorted_party_map(d);
  if (!map) return std::unexpected(std::move(map.error()));
  return Bip340StorableSecretShare{std::move(*key), std::move(*transport), std::move(*map)};
}

}  // namespace velto::sised
