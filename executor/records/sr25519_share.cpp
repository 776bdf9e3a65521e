/*
 * Implements the stored sr25519 share record: its equality, its hex text and reader, the usability
 * check, and the sised codec for its bytes. The codec writes the named head, then the group key,
 * secret share, own id, party count, threshold, transport private key and sorted party map, and
 * decode reads them back in that same order, stopping at the first field that fails. The checked
 * entry points run check_named_share after decoding or before handing out the key share, so a
 * record that reads well but cannot belong to its key never reaches a protocol.
 */
#include "executor/records/sr25519_share.hpp"

#include "sised/ed25519_codec.hpp"
#include "sised/ristretto255_codec.hpp"

namespace velto::executor {

// Equal only when the key share, both halves of the transport key pair and the whole party map
// match.
bool operator==(const Sr25519StorableSecretShare& a, const Sr25519StorableSecretShare& b) noexcept {
  return a.key_share == b.key_share && same_transport_keypair(a.transport_keypair, b.transport_keypair) &&
         a.partyid_pubkey_map == b.partyid_pubkey_map;
}

std::string sr25519_share_encode(const Sr25519StorableSecretShare& share) { return encode_share_text(share); }

std::expected<Sr25519StorableSecretShare, ShareArgError> sr25519_share_decode(std::string_view text) {
  return decode_share_text<Sr25519StorableSecretShare>(text);
}

std::expected<void, ShareArgError> sr25519_share_check(const Sr25519StorableSecretShare& share) {
  const frost::Sr25519KeyShare& key = share.key_share;
  // The counts and own id come from the key share, while the map and transport key come from the
  // record itself, so the check ties the two halves together.
  return check_named_share(share.partyid_pubkey_map, key.own_id, key.threshold, key.num_parties,
                           share.transport_keypair);
}

std::expected<Sr25519StorableSecretShare, ShareArgError> sr25519_share_decode_checked(std::string_view text) {
  return decode_usable_share<Sr25519StorableSecretShare>(text, sr25519_share_decode, sr25519_share_check);
}

std::expected<const frost::Sr25519KeyShare*, ExecutorFailure> sr25519_share_checked_key_share(
    const Sr25519StorableSecretShare& share) {
  const frost::Sr25519KeyShare& key = share.key_share;
  auto consistent = check_own_share_entry(share.partyid_pubkey_map, key.own_id, key.threshold, key.num_parties,
                                          share.transport_keypair);
  if (!consistent) return std::unexpected(std::move(consistent.error()));
  // The pointer points into `share`, so it is valid only while that share lives and is not moved.
  return &key;
}

}  // namespace velto::executor

namespace velto::sised {

using executor::Sr25519StorableSecretShare;

namespace {
// Prefix (7), variant (1), group key, secret share, three u16 fields.
constexpr std::size_t kBodySize = 7 + 1 + 32 + 32 + 2 + 2 + 2;
}  // namespace

void Codec<Sr25519StorableSecretShare>::encode(Sink& s, const Sr25519StorableSecretShare& v) {
  executor::write_named_share_head(s, executor::kSr25519SharePrefix);
  encode_value(s, v.key_share.group_key);
  encode_value(s, v.key_share.secret_share);
  encode_value(s, v.key_share.own_id);
  write_u16(s, v.key_share.num_parties);
  write_u16(s, v.key_share.threshold);
  executor::write_transport_private_key(s, v.transport_keypair);
  executor::write_sorted_party_map(s, v.partyid_pubkey_map);
}

std::size_t Codec<Sr25519StorableSecretShare>::size(const Sr25519StorableSecretShare& v) noexcept {
  // Must follow encode field for field: 78 bytes of fixed body plus 32 for the transport private
  // key make 110 bytes, and the map's bytes come on top. Adding a field to encode without counting
  // it here makes the size wrong.
  return kBodySize + 32 + executor::sorted_party_map_size(v.partyid_pubkey_map);
}

std::expected<Sr25519StorableSecretShare, SisedError> Codec<Sr25519StorableSecretShare>::decode(Decoder& d) {
  // The head comes first, so a record of another scheme fails here before any key bytes are read.
  if (auto head = executor::read_named_share_head(d, executor::kSr25519SharePrefix); !head) {
    return std::unexpected(std::move(head.error()));
  }
  auto group_key = Codec<crypto::RistrettoPoint>::decode(d);
  if (!group_key) return std::unexpected(std::move(group_key.error()));
  auto secret = Codec<crypto::EdScalar>::decode(d);
  if (!secret) return std::unexpected(std::move(secret.error()));
  auto own_id = Codec<PartyId>::decode(d);
  if (!own_id) return std::unexpected(std::move(own_id.error()));
  auto num_parties = executor::read_number_of_parties(d);
  if (!num_parties) return std::unexpected(std::move(num_parties.error()));
  // The threshold goes through the same reader as the party count, so it is refused wherever a
  // party count would be.
  auto threshold = executor::read_number_of_parties(d);
  if (!threshold) return std::unexpected(std::move(threshold.error()));
  auto transport = executor::read_transport_keypair(d);
  if (!transport) return std::unexpected(std::move(transport.error()));
  auto map = executor::read_sorted_party_map(d);
  if (!map) return std::unexpected(std::move(map.error()));
  return Sr25519StorableSecretShare{
      frost::Sr25519KeyShare{*group_key, std::move(*secret), *own_id, *num_parties, *threshold},
      std::move(*transport), std::move(*map)};
}

}  // namespace velto::sised
