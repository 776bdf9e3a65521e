// The BIP340 share-renewing operation bodies: refresh, reshare (both roles)
// and private-key import (both roles). Each joins its room through one of
// the drivers, binds its label (and for refresh the x-only group key) into
// the session hasher after the driver's n and t, registers its handler
// under v1.1.0 (peers that agree on v1.1.0 to v1.4.0 run it, older ones
// are refused as deprecated) and runs the versioned dispatch; the task
// (ffi::spawn_operation) turns the outcome into the one callback.
#pragma once

#include "velto-mpc-infra/async/asio.hpp"

#include <string_view>

#include "crypto/blake3.hpp"
#include "executor/common/operation_result.hpp"
#include "executor/records/bip340_share.hpp"
#include "executor/common/operation_args.hpp"
#include "executor/ecdsa/operations.hpp"
#include "velto-frost-bip340/keyshare.hpp"

namespace velto::executor {

// Relay operation names and the labels the bodies append to the session
// hasher. Both are wire.
inline constexpr std::string_view kBip340RefreshOp = "bip340_refresh";
inline constexpr std::string_view kBip340ReshareOp = "bip340_reshare";
inline constexpr std::string_view kBip340ImportOp = "bip340_import";
inline constexpr std::string_view kBip340RefreshLabel = "BIP340 REFRESH";
inline constexpr std::string_view kBip340ReshareLabel = "BIP340 RESHARE";
inline constexpr std::string_view kBip340ImportLabel = "BIP340 Full Private Key Import";

// velto_bip340_import_private_key_importer: an identity, the 32 key bytes
// (big-endian) and the optional chain code; the same inputs as the ECDSA
// importer's.
using Bip340ImportImporterArgs = EcdsaImportImporterArgs;

// What refresh binds into the session hasher after the driver's n and t:
// the x-only group key (32 bytes big-endian), then "BIP340 REFRESH". Holders
// of different keys cannot open channels with each other.
void bip340_refresh_bind(crypto::Blake3& hasher, const bip340::Bip340KeyShare& key);

// Refresh. Before the room is joined: an inconsistent stored share is
// InvalidKeyShare.
boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_refresh_body(
    ShareArgs<Bip340StorableSecretShare> args);
// Reshare, remaining party. Before the room is joined, in this order: 1 to
// 8192 keygen ids (NumberOfPartiesTooHigh), the own transport key among them
// (CurrentPartyMissingInRemainingParties), a consistent stored share
// (InvalidKeyShare), at least the old threshold of remaining parties
// (InsufficientRemainingParties).
boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_reshare_remaining_party_body(
    ReshareRemainingArgs<Bip340StorableSecretShare> args);
// Reshare, new party: the own transport key among the keygen ids, then 1 to
// 8192 of them.
boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_reshare_new_party_body(IdentityArgs args);
// Import, both roles: the own key added to the keygen ids, 1 to 8192 of them.
boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_import_importer_body(
    Bip340ImportImporterArgs args);
boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_import_recipient_body(IdentityArgs args);

}  // namespace velto::executor
