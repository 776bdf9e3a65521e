/*
 * These functions answer BIP340 key questions locally, with no room or network. Child shares come
 * from the ECDSA keypair derivation and full keys from the ECDSA offline export. The x-only tweak
 * is computed here on points. bip340_xonly_hex goes through bip340_tweak_point, so a tweak refused
 * by one is refused by the other.
 */
#include "executor/bip340/local.hpp"

#include <utility>
#include <vector>

#include "crypto/codec.hpp"
#include "executor/ecdsa/local.hpp"
#include "executor/records/ecdsa_share.hpp"

namespace velto::executor {

std::expected<bip340::Bip340KeyShare, ExecutorFailure> bip340_derive_key_share(const bip340::Bip340KeyShare& key,
                                                                              std::span<const std::uint32_t> path) {
  // An empty path returns a copy of the share without calling derivation.
  if (path.empty()) return key;
  auto child = keypair_derive_child(key, path);
  if (!child) return std::unexpected(std::move(child.error()));
  // Only the derived key pair is kept; the rest of the derivation result is dropped.
  return std::move(child->key_pair);
}

std::optional<crypto::Point> bip340_tweak_point(const crypto::Point& key, const crypto::ByteArray<32>& tweak) {
  // A value not below the group order gives nothing rather than being reduced, so the bytes of n
  // itself are refused.
  const std::optional<crypto::Scalar> t = crypto::Scalar::from_bytes_checked(tweak);
  if (!t) return std::nullopt;
  // x_only lifts the key to even y, so P and −P give the same tweaked point.
  crypto::Point tweaked = key.x_only() + crypto::Point::base_mul(*t);
  // This happens when t·G is the negation of the lifted key.
  if (tweaked.is_identity()) return std::nullopt;
  return tweaked;
}

std::optional<std::string> bip340_xonly_hex(const crypto::Point& key,
                                            const std::optional<crypto::ByteArray<32>>& tweak) {
  if (!tweak) return crypto::hex_encode(key.x_bytes());
  const std::optional<crypto::Point> tweaked = bip340_tweak_point(key, *tweak);
  if (!tweaked) return std::nullopt;
  return crypto::hex_encode(tweaked->x_bytes());
}

ecdsa::Xpub bip340_share_xpub(const Bip340StorableSecretShare& share) {
  return ecdsa::Xpub{share.key_share.chain_code, share.key_share.public_key, 0, {}, 0};
}

std::expected<ecdsa::Xpub, ecdsa::XpubError> bip340_parse_xpub(std::string_view text) {
  return ecdsa::parse_xpub_as(text, ecdsa::XpubKeyForm::AllowCompact);
}

std::string bip340_share_export_id(const Bip340StorableSecretShare& share) {
  return crypto::base58_encode(share.transport_keypair.public_key().span());
}

std::expected<ecdsa::Xpriv, ExecutorFailure> bip340_offline_export(std::span<const Bip340StorableSecretShare> shares) {
  std::vector<MaybeBorrowed<ecdsa::KeyPair>> keys;
  keys.reserve(shares.size());
  // keys borrows each share's key_share without copying, so the shares must outlive the export
  // call.
  for (const auto& share : shares) keys.push_back(MaybeBorrowed<ecdsa::KeyPair>::borrowed(share.key_share));
  return keypair_offline_export(keys);
}

}  // namespace velto::executor
