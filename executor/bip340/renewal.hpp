// The BIP340 share-renewing handlers (refresh, both reshare roles, both
// import roles), registered under v1.1.0. Each takes the started root
// executor of its session (moved in) and yields the party's new stored
// share or an ExecutorFailure without a manager error; the operation task
// turns the failure into code -8.
//
// BIP340 key material is that of the ECDSA key machinery of protocol version
// 1.1.0 (velto-ecdsa-legacy): only signing is FROST code of its own. Every
// handler follows one road: a jointly generated tag J, then the transport-key
// collector and a protocol task as tasks of their own, joined by
// join_renewal_tasks (executor/common/task_join.hpp), and a share with the
// new key share, the party's new transport key and every party's new
// transport public key, its own included. Child labels are wire:
//   refresh   "BIP340 transport key refresh" (spawned first),
//             "BIP340 Refresh" / "BIP340 - ECDSA subprotocol Refresh" /
//             "reshare" / "keygen_inner"
//   reshare   the announcement (tag 0, or tag 1 with the x-only key and the
//             chain code) under J itself, then "BIP340 Reshare" /
//             "BIP340 - ECDSA subprotocol Reshare" / "keygen_inner"
//             (spawned first) and "BIP340 transport key refresh"
//   import    "BIP340 transport key refresh" (spawned first),
//             "BIP340 Import broadcast" (x-only key ‖ chain code, 64 bytes),
//             "BIP340 Import Reshare subroutine" /
//             "BIP340 - ECDSA subprotocol Reshare" / "keygen_inner"
//
// Shares passed by reference belong to the operation task, which keeps them
// alive until the handler's coroutine has finished. A threshold above the
// session's party count is refused by the version 1.1.0 key generation
// (InvalidThreshold) at every party alike, before it sends anything.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "velto-mpc-infra/async/asio.hpp"

#include "crypto/bytes.hpp"
#include "crypto/secret.hpp"
#include "executor/records/bip340_share.hpp"
#include "executor/error.hpp"
#include "sised/party_id.hpp"
#include "velto-frost-bip340/keyshare.hpp"
#include "velto-mpc-infra/executor.hpp"

namespace velto::executor {

inline constexpr std::string_view kBip340CollectorLabel = "BIP340 transport key refresh";
inline constexpr std::string_view kBip340RefreshChildLabel = "BIP340 Refresh";
inline constexpr std::string_view kBip340RefreshSubprotocolLabel = "BIP340 - ECDSA subprotocol Refresh";
inline constexpr std::string_view kBip340ReshareChildLabel = "BIP340 Reshare";
inline constexpr std::string_view kBip340ImportBroadcastLabel = "BIP340 Import broadcast";
inline constexpr std::string_view kBip340ImportReshareLabel = "BIP340 Import Reshare subroutine";

// The refresh protocol meets a malformed-key error only in the verifying form
// of the sub-protocol, which it never runs.
inline constexpr std::string_view kBip340RefreshUnreachablePanic =
    "internal error: entered unreachable code: We only call the _noverify variant";

using Bip340ShareResult = std::expected<Bip340StorableSecretShare, ExecutorFailure>;

// Refresh: every party of the key renews its share and transport key; the
// key, chain code, party id and threshold stay. Failures:
// InvalidNumberOfParties {n, session's count} when the session does not hold
// every party of the key (before anything is sent), Executor, JoinFailed.
boost::asio::awaitable<Bip340ShareResult> bip340_refresh_handler(ProtocolExecutor root,
                                                                 const bip340::Bip340KeyShare& key);

// Reshare, remaining party: `old_ids` are the old ids of every remaining
// party, its own among them. Every other remaining party must announce
// exactly this share's x-only key and chain code, and nobody else any
// (PublicKeyAndChaincodeSyncFailed otherwise, before any task starts).
boost::asio::awaitable<Bip340ShareResult> bip340_reshare_remaining_party_handler(ProtocolExecutor root,
                                                                                 const bip340::Bip340KeyShare& key,
                                                                                 std::vector<PartyId> old_ids,
                                                                                 std::uint16_t new_threshold);
// Reshare, new party: takes over the announced x-only key and chain code. A
// session in which nobody announces one, or two parties announce different
// ones, fails with PublicKeyAndChaincodeSyncFailed before any task starts.
boost::asio::awaitable<Bip340ShareResult> bip340_reshare_new_party_handler(ProtocolExecutor root,
                                                                           std::uint16_t new_threshold);

// Import, importer: the 32 key bytes (big-endian) must be a scalar from 1
// to n - 1 (InvalidImportedPrivateKey otherwise, before anything is sent);
// the key is shared among the session with `threshold` and `chain_code` (32
// zero bytes when none is given).
boost::asio::awaitable<Bip340ShareResult> bip340_import_importer_handler(
    ProtocolExecutor root, std::uint16_t threshold, crypto::SecretArray<32> private_key,
    std::optional<crypto::ByteArray<32>> chain_code);
// Import, recipient: takes the first message under "BIP340 Import
// broadcast" as the expected x-only key and chain code.
boost::asio::awaitable<Bip340ShareResult> bip340_import_recipient_handler(ProtocolExecutor root,
                                                                          std::uint16_t threshold);

}  // namespace velto::executor
