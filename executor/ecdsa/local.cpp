/*
 * Answers ECDSA key questions without contacting other parties: it derives child public or private
 * keys from a share, an xpub or an xprv, builds a share's root xpub and export id, and rebuilds
 * the full private key from shares held together. The share-based functions go through
 * ecdsa_share_to_keypair or ecdsa_share_derive_child, and the offline export checks every share
 * against the first one before combining them.
 */
#include "executor/ecdsa/local.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "executor/common/offline_export.hpp"
#include "executor/records/ecdsa_share.hpp"
#include "velto-ecdsa/error.hpp"
#include "velto-ecdsa/keys.hpp"
#include "velto-ecdsa/lagrange.hpp"

namespace velto::executor {

namespace {

std::string uncompressed_hex(const crypto::Point& key) { return crypto::hex_encode(ecdsa::pubkey_to_uncompressed(key)); }

}  // namespace

std::expected<std::string, ExecutorFailure> ecdsa_share_child_pubkey_hex(const EcdsaStorableSecretShare& share,
                                                                         std::span<const std::uint32_t> path) {
  auto child = ecdsa_share_derive_child(share, path);
  if (!child) return std::unexpected(std::move(child.error()));
  return uncompressed_hex(child->key_pair.public_key);
}

ecdsa::Xpub ecdsa_share_xpub(const EcdsaStorableSecretShare& share) {
  const MaybeBorrowed<ecdsa::KeyPair> key = ecdsa_share_to_keypair(share);
  return ecdsa::Xpub{key->chain_code, key->public_key, 0, {}, 0};
}

std::optional<std::string> ecdsa_xpub_child_pubkey_hex(const ecdsa::Xpub& xpub, std::span<const std::uint32_t> path) {
  const std::optional<ecdsa::DerivedXpub> derived = ecdsa::derive_child_pubkey_path(xpub, path);
  if (!derived) return std::nullopt;
  return uncompressed_hex(derived->xpub.public_key);
}

std::optional<crypto::Scalar> ecdsa_xpriv_child_key(const ecdsa::Xpriv& xpriv, std::span<const std::uint32_t> path) {
  // The parent xpub keeps the xprv's child number, fingerprint and depth, so derivation limits
  // count from the xprv's depth rather than from zero.
  const ecdsa::Xpub parent{xpriv.chain_code, crypto::Point::base_mul(xpriv.private_key), xpriv.child_number,
                           xpriv.parent_fingerprint, xpriv.depth};
  const std::optional<ecdsa::DerivedXpub> derived = ecdsa::derive_child_pubkey_path(parent, path);
  if (!derived) return std::nullopt;
  // Public derivation adds tweak·G at each step, so adding the summed tweaks to the private key
  // gives the matching child private key.
  crypto::Scalar child = xpriv.private_key + derived->tweak_sum;
  // The child public key is not the identity, so the child key is not zero;
  // checked anyway rather than writing a zero key.
  if (child.is_zero()) return std::nullopt;
  return child;
}

std::string ecdsa_share_export_id(const EcdsaStorableSecretShare& share) {
  return crypto::base58_encode(share.transport_keypair.public_key().span());
}

std::expected<ecdsa::Xpriv, ExecutorFailure> ecdsa_offline_export(std::span<const EcdsaStorableSecretShare> shares) {
  std::vector<MaybeBorrowed<ecdsa::KeyPair>> keys;
  keys.reserve(shares.size());
  // The key pairs may borrow from `shares`, which outlives the vector for the whole call.
  for (const auto& share : shares) keys.push_back(ecdsa_share_to_keypair(share));
  return keypair_offline_export(keys);
}

std::expected<ecdsa::Xpriv, ExecutorFailure> keypair_offline_export(
    const std::vector<MaybeBorrowed<ecdsa::KeyPair>>& keys) {
  using Extract = ecdsa::EcdsaExtractLibError;
  // Duplicates, too few shares and group-key or chain-code mismatches are rejected here, with the
  // first key as the reference.
  auto checked = offline_export_reference<Extract>(keys);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const ecdsa::KeyPair& reference = **checked;

  // Every share takes part: x = Σ λ_i·s_i with λ_i at 0 over the ids of all
  // shares, the shares of the same party left out of each other's products.
  std::vector<PartyId> ids;
  ids.reserve(keys.size());
  for (const auto& key : keys) ids.push_back(key->party_id);
  crypto::Scalar x = crypto::Scalar::zero();
  for (const auto& key : keys) {
    // Example with ids {1, 2, 3}: the coefficients at 0 are 3, −3 and 1, which sum to 1, so three
    // equal shares s give back s.
    x += ecdsa::lagrange_coefficient_at(key->party_id, ids, key->party_id) * key->secret_share;
  }
  // Recomputing x·G catches shares that pass the reference checks but do not combine to the group
  // key.
  if (!(crypto::Point::base_mul(x) == reference.public_key)) {
    return std::unexpected(box_handler_error(Extract(Extract::ReceivedInvalidPrivateKey{})));
  }
  return ecdsa::Xpriv{std::move(x), reference.chain_code, 0, {}, 0};
}

}  // namespace velto::executor
