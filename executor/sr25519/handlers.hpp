// The sr25519 handlers, registered by every operation under v1.3.0. Each
// takes the started root executor of its session (moved in) and yields the
// operation's value or an ExecutorFailure without a manager error; the
// operation task turns the failure into code -8.
//
// Shares passed by reference belong to the operation task, which keeps them
// alive until the handler's coroutine has finished.
//
// Every handler that deals with a threshold first checks that it fits the
// session's party count (session_checks.hpp), before it sends anything.
//
// The share-renewing handlers (refresh, both reshare roles, both import
// roles) are those of the shared renewal road, on the family's traits
// (renewal.hpp); their labels stand here with the others. Child labels under
// the joint tag are wire:
//   keygen    "keygen_2rounds"
//   export    "sr25519 full private-key extraction"
// Signing runs on the root executor itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "velto-mpc-infra/async/asio.hpp"

#include "crypto/bytes.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/secret.hpp"
#include "executor/error.hpp"
#include "executor/records/sr25519_share.hpp"
#include "sised/party_id.hpp"
#include "velto-frost-sr25519/derive.hpp"
#include "velto-frost-sr25519/keyshare.hpp"
#include "velto-mpc-infra/executor.hpp"

namespace velto::executor {

inline constexpr std::string_view kSr25519CollectorLabel = "sr25519 transport key refresh";
inline constexpr std::string_view kSr25519RefreshChildLabel = "sr25519 Refresh";
inline constexpr std::string_view kSr25519RefreshReshareLabel = "reshare";
inline constexpr std::string_view kSr25519ReshareChildLabel = "sr25519 Reshare";
inline constexpr std::string_view kSr25519ImportBroadcastLabel = "sr25519 Import broadcast";
inline constexpr std::string_view kSr25519ImportReshareLabel = "sr25519 Import Reshare subroutine";

// Key generation: a fresh key of `threshold` among every party of the
// session. Failures: the threshold check, Executor (joint tag, rounds).
boost::asio::awaitable<std::expected<frost::Sr25519KeyShare, ExecutorFailure>> sr25519_keygen_handler(
    ProtocolExecutor root, std::uint16_t threshold);

// Signing `message` with `key` (the derived key share) among every party of
// the session: the 64-byte sr25519 signature.
boost::asio::awaitable<std::expected<crypto::ByteArray<64>, ExecutorFailure>> sr25519_sign_handler(
    ProtocolExecutor root, const crypto::Bytes& message, const frost::Sr25519KeyShare& key);

// Export of the group secret to `receiver`: the session must hold exactly
// the key's threshold of parties, the receiver among them (else
// PartyNotFound at every party, before anything is sent). The secret at the
// receiver, nothing elsewhere.
boost::asio::awaitable<std::expected<std::optional<crypto::EdScalar>, ExecutorFailure>> sr25519_export_handler(
    ProtocolExecutor root, const frost::Sr25519KeyShare& key, const PartyPubkeyMap& party_map, PartyId receiver);

}  // namespace velto::executor
