// The names, labels and inputs of the BIP340 share-renewing operations:
// refresh, reshare (both roles) and private-key import (both roles). Their
// bodies are those of the shared renewal road on the family's traits
// (renewal.hpp): each joins its room through one of the drivers, binds its
// label (and for refresh the x-only group key) into the session hasher after
// the driver's n and t, registers its handler under v1.1.0 and runs the
// versioned dispatch. Before the room is joined, refresh refuses an
// inconsistent stored share (InvalidKeyShare); a remaining party of a
// reshare checks, in this order, 1 to 8192 keygen ids
// (NumberOfPartiesTooHigh), the own transport key among them
// (CurrentPartyMissingInRemainingParties), a consistent stored share
// (InvalidKeyShare) and at least the old threshold of remaining parties
// (InsufficientRemainingParties); a new party checks the own transport key
// among the keygen ids, then 1 to 8192 of them; both import roles add the
// own key to the keygen ids and check 1 to 8192 of them.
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

}  // namespace velto::executor
