// The BIP340 questions answered locally, without a room: x-only child keys
// (optionally tweaked) from a stored share or an xpub, child private keys
// from an xprv, the xpub and export id of a share, and the full private key
// rebuilt from shares held in one place.
//
// The key shares are those of the ECDSA key machinery (Bip340KeyShare is its
// KeyPair), so derivation and the offline export are the ECDSA ones; what is
// BIP340's own is the x-only output and the tweak.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"
#include "crypto/secp256k1.hpp"
#include "executor/records/bip340_share.hpp"
#include "executor/error.hpp"
#include "velto-ecdsa/bip32.hpp"
#include "velto-ecdsa/error.hpp"
#include "velto-frost-bip340/keyshare.hpp"

namespace velto::executor {

// The key share moved along `path` by public BIP32 derivation from depth 0
// (empty: the share itself). A step that fails (hardened index, more than
// 255 levels, a refused step, a zero child secret) is InvalidDerivationPath
// naming the whole path. Signing along a path uses the same child share.
std::expected<bip340::Bip340KeyShare, ExecutorFailure> bip340_derive_key_share(const bip340::Bip340KeyShare& key,
                                                                              std::span<const std::uint32_t> path);

// P lifted to even y plus t·G, t the 32 big-endian bytes of `tweak`: the
// public half of bip340_tweak_pubkey. Nothing when t is not below n or the
// result is the identity.
std::optional<crypto::Point> bip340_tweak_point(const crypto::Point& key, const crypto::ByteArray<32>& tweak);

// The x-only key of `key`, 64 lower-case hex digits: of `key` itself without
// a tweak, of bip340_tweak_point(key, tweak) with one; nothing when the tweak
// is refused.
std::optional<std::string> bip340_xonly_hex(const crypto::Point& key, const std::optional<crypto::ByteArray<32>>& tweak);

// The root xpub of the share: depth 0, no parent, child number 0, the
// share's chain code and group key (compressed, its y parity kept).
ecdsa::Xpub bip340_share_xpub(const Bip340StorableSecretShare& share);

// An xpub text as the BIP340 functions read it: as the ECDSA reader does
// (over-long texts refused before decoding), the key also in the compact
// form 05.
std::expected<ecdsa::Xpub, ecdsa::XpubError> bip340_parse_xpub(std::string_view text);

// The export id: Base58 of the share's transport public key.
std::string bip340_share_export_id(const Bip340StorableSecretShare& share);

// The full private key of the shares with the chain code of the first one,
// which is the reference for the threshold, group key and chain code; the
// failures and their order are those of the ECDSA offline export.
std::expected<ecdsa::Xpriv, ExecutorFailure> bip340_offline_export(std::span<const Bip340StorableSecretShare> shares);

}  // namespace velto::executor
