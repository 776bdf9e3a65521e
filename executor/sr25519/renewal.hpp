// The sr25519 family on the shared renewal road: the traits that its
// refresh, reshare and import handlers (executor/common/renewal_road.hpp)
// and operation bodies (executor/common/renewal_bodies.hpp) run on, served
// under v1.3.0 only. Every threshold a handler deals with is checked against
// the session's party count before the joint tag.
//
// Child labels under the joint tag J are part of the wire protocol:
//   refresh   "sr25519 transport key refresh" (spawned first),
//             "sr25519 Refresh" / "reshare" / "keygen_2rounds"
//   reshare   the announcement (an optional group key) under J itself, then
//             "sr25519 Reshare" / "keygen_2rounds" (spawned first) and
//             "sr25519 transport key refresh"
//   import    "sr25519 transport key refresh" (spawned first),
//             "sr25519 Import broadcast" (the 32-byte group key),
//             "sr25519 Import Reshare subroutine" / "keygen_2rounds"
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "velto-mpc-infra/async/asio.hpp"

#include "crypto/blake3.hpp"
#include "crypto/ed25519.hpp"
#include "executor/common/renewal_bodies.hpp"
#include "executor/common/renewal_road.hpp"
#include "executor/error.hpp"
#include "executor/records/sr25519_share.hpp"
#include "executor/sr25519/handlers.hpp"
#include "executor/sr25519/operations.hpp"
#include "sised/party_id.hpp"
#include "sised/ristretto255_codec.hpp"
#include "velto-frost-sr25519/error.hpp"
#include "velto-frost-sr25519/keyshare.hpp"
#include "velto-mpc-infra/executor.hpp"

namespace velto::executor {

struct Sr25519Renewal : renewal::ThresholdFitsSession {
  using Key = frost::Sr25519KeyShare;
  using Share = Sr25519StorableSecretShare;
  // A holder announces, and the importer broadcasts, the group key alone.
  using Announcement = crypto::RistrettoPoint;
  using ImporterArgs = Sr25519ImportImporterArgs;
  using TaskResult = boost::asio::awaitable<std::expected<Key, frost::Sr25519RefreshRunError>>;

  static constexpr renewal::Labels kLabels{kSr25519CollectorLabel,     kSr25519CollectorLabel,
                                           kSr25519RefreshChildLabel,  kSr25519ReshareChildLabel,
                                           kSr25519ImportReshareLabel, kSr25519ImportBroadcastLabel};
  static constexpr renewal::Operations kOperations{kSr25519RefreshOp, kSr25519ReshareOp, kSr25519ReshareLabel,
                                                   kSr25519ImportOp, kSr25519ImportLabel};
  static constexpr Version kVersion = Version::V1_3_0;
  static constexpr bool kCountsPartySetFirst = false;
  static constexpr auto output = &sr25519_keygen_output;
  static constexpr auto checked_key = &sr25519_share_checked_key_share;

  // The group key, then "sr25519 REFRESH".
  static void refresh_bind(crypto::Blake3& hasher, const Key& key);
  static Announcement announcement(const Key& key) { return key.group_key; }
  // The 32 bytes, read in their form, must give a non-zero scalar: the
  // importer's 1-of-1 share as party 1.
  static std::optional<Key> imported_key(ImporterArgs args);
  static PartyId own_id(const Key& key) { return key.own_id; }

  // A holder of the key deals its share weighted over `holders` on the child
  // "keygen_2rounds" and must end with the same key.
  static TaskResult holder_task(ProtocolExecutor executor, Key key, std::vector<PartyId> holders,
                                std::uint16_t threshold);
  // Under its child "reshare", every party of the key deals its share
  // weighted over the whole session.
  static TaskResult refresh_task(ProtocolExecutor executor, Key key);
  // A party without a share of the key deals zero and checks that the group
  // key comes out as expected.
  static TaskResult receiver_task(ProtocolExecutor executor, Announcement expected, std::uint16_t threshold);
};

// Holders announce the key in a reshare and the importer broadcasts it.
static_assert(renewal::Announcing<Sr25519Renewal>);

}  // namespace velto::executor
