// The BIP340 family on the shared renewal road: the traits that its
// refresh, reshare and import handlers (executor/common/renewal_road.hpp)
// and operation bodies (executor/common/renewal_bodies.hpp) run on,
// registered under v1.1.0.
//
// BIP340 key material is that of the ECDSA key machinery of protocol version
// 1.1.0 (velto-ecdsa-legacy): only signing is FROST code of its own. Child
// labels under the joint tag J are wire:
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
// A threshold above the session's party count is refused by the version
// 1.1.0 key generation (InvalidThreshold) at every party alike, before it
// sends anything; no handler checks it before the joint tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "velto-mpc-infra/async/asio.hpp"

#include "executor/bip340/operations.hpp"
#include "executor/bip340/renew_op.hpp"
#include "executor/common/renewal_bodies.hpp"
#include "executor/common/renewal_road.hpp"
#include "executor/error.hpp"
#include "executor/records/bip340_share.hpp"
#include "sised/party_id.hpp"
#include "velto-ecdsa/error.hpp"
#include "velto-frost-bip340/keyshare.hpp"
#include "velto-frost-bip340/reshare.hpp"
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

struct Bip340Renewal {
  using Key = bip340::Bip340KeyShare;
  using Share = Bip340StorableSecretShare;
  // A holder announces, and the importer broadcasts, the x-only key and the
  // chain code.
  using Announcement = bip340::Bip340Announcement;
  using ImporterArgs = Bip340ImportImporterArgs;

  static constexpr renewal::Labels kLabels{kBip340CollectorLabel,     kBip340CollectorLabel,
                                           kBip340RefreshChildLabel,  kBip340ReshareChildLabel,
                                           kBip340ImportReshareLabel, kBip340ImportBroadcastLabel};
  static constexpr renewal::Operations kOperations{kBip340RefreshOp, kBip340ReshareOp, kBip340ReshareLabel,
                                                   kBip340ImportOp, kBip340ImportLabel};
  // Peers that agree on v1.1.0 to v1.4.0 run the handlers; older ones are
  // refused as deprecated.
  static constexpr Version kVersion = Version::V1_1_0;
  static constexpr bool kCountsPartySetFirst = true;
  static constexpr auto output = &bip340_keygen_output;
  static constexpr auto checked_key = &bip340_share_checked_key_share;
  static constexpr auto refresh_bind = &bip340_refresh_bind;

  // A refresh needs every party of the key (InvalidNumberOfParties). The
  // thresholds are left to the key generation.
  static std::expected<void, ExecutorFailure> refresh_checks(const Key& key, std::size_t session_parties);
  static std::expected<void, ExecutorFailure> threshold_checks(std::uint16_t, std::size_t) { return {}; }

  static Announcement announcement(const Key& key);
  // The 32 key bytes (big-endian) must be a scalar from 1 to n - 1; an
  // absent chain code is 32 zero bytes.
  static std::optional<Key> imported_key(ImporterArgs args);
  static PartyId own_id(const Key& key) { return key.party_id; }

  // Refresh, on "BIP340 Refresh": every party of the session is a holder and
  // deals its share weighted over the whole session, under "BIP340 - ECDSA
  // subprotocol Refresh" / "reshare" / "keygen_inner".
  static boost::asio::awaitable<std::expected<Key, ecdsa::EcdsaRefreshLibError>> refresh_task(
      ProtocolExecutor executor, Key key);
  // A holder of the key (a remaining party, or the importer with its 1-of-1
  // key over {1}) deals its share weighted over `holders` and must end with
  // the same key as a point.
  static constexpr auto holder_task = &bip340::bip340_reshare_remaining_subprotocol;
  // A party without a share of the key deals zero, takes the chain code it
  // was told and checks the x coordinate of the new key against the one it
  // was told. The y coordinate is not checked: the announcement and the
  // import broadcast carry no parity, so a new key with the announced x and
  // the other y passes here (and fails at every holder). Checking the whole
  // point needs a change of those messages.
  static boost::asio::awaitable<std::expected<Key, ecdsa::Bip340RefreshError>> receiver_task(
      ProtocolExecutor executor, Announcement expected, std::uint16_t threshold);
};

// Holders announce the key in a reshare and the importer broadcasts it.
static_assert(renewal::Announcing<Bip340Renewal>);

}  // namespace velto::executor
