// The BIP340 handlers of key generation, signing and full-key export,
// registered by their operations under v1.1.0. Each takes the started root
// executor of its session (moved in) and yields the operation's value or an
// ExecutorFailure without a manager error; the operation task turns the
// failure into code -8.
//
// Key material is made by the ECDSA key machinery of protocol version 1.1.0
// under this scheme's own child labels; signing is FROST in BIP340 form on
// the root executor itself. Child labels under the jointly generated tag J
// are wire:
//   keygen   "BIP340 - ECDSA subprotocol Keygen"
//   export   "BIP340 full private-key extraction" /
//            "BIP340 - ECDSA subprotocol Extract Full Private Key"
//
// Values passed by reference belong to the operation task, which keeps them
// alive until the handler's coroutine has finished.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "velto-mpc-infra/async/asio.hpp"

#include "crypto/bytes.hpp"
#include "executor/records/api_type.hpp"
#include "executor/error.hpp"
#include "sised/party_id.hpp"
#include "velto-ecdsa/bip32.hpp"
#include "velto-frost-bip340/keyshare.hpp"
#include "velto-mpc-infra/executor.hpp"

namespace velto::executor {

inline constexpr std::string_view kBip340KeygenChildLabel = "BIP340 - ECDSA subprotocol Keygen";
inline constexpr std::string_view kBip340ExtractionChildLabel = "BIP340 full private-key extraction";
inline constexpr std::string_view kBip340ExtractionRoundsLabel = "BIP340 - ECDSA subprotocol Extract Full Private Key";

// Key generation: a fresh key of `threshold` among every party of the
// session. Failures: Executor (the joint tag's error, or the key
// generation's: a threshold above the party count is InvalidThreshold,
// before anything is sent).
boost::asio::awaitable<std::expected<bip340::Bip340KeyShare, ExecutorFailure>> bip340_keygen_handler(
    ProtocolExecutor root, std::uint16_t threshold);

// Signing of `message` with `key` (already moved along the derivation path),
// tweaked first when a tweak is given. A tweak not below the group order, or
// one that takes the key to the identity, is InvalidTweak before anything is
// sent; signing errors are Executor. The 64-byte signature R.x ‖ s.
boost::asio::awaitable<std::expected<crypto::ByteArray<64>, ExecutorFailure>> bip340_sign_handler(
    ProtocolExecutor root, const crypto::Bytes& message, const std::optional<crypto::ByteArray<32>>& tweak,
    const bip340::Bip340KeyShare& key);

// Extraction of the group secret at `receiver`: the session must hold
// exactly the key's threshold of parties and the receiver must be among them
// (PartyNotFound with the receiver's transport key from `party_map` at every
// party otherwise), both checked before anything is sent. The extended
// private key at the receiver (depth 0, the key's chain code), nothing
// elsewhere.
boost::asio::awaitable<std::expected<std::optional<ecdsa::Xpriv>, ExecutorFailure>> bip340_export_handler(
    ProtocolExecutor root, const bip340::Bip340KeyShare& key, const PartyPubkeyMap& party_map, PartyId receiver);

}  // namespace velto::executor
