// The Ed25519 family on the shared renewal road: the traits that its
// refresh, reshare and import handlers (executor/common/renewal_road.hpp)
// and operation bodies (executor/common/renewal_bodies.hpp) run on, served
// from v1.1.0. Every threshold a handler deals with is checked against the
// session's party count before the joint tag.
//
// Child labels under the joint tag J are part of the wire protocol, their
// case included:
//   refresh   "ED25519 transport key refresh" (spawned first),
//             "Ed25519 Refresh" / "reshare" / "keygen_2rounds"
//   reshare   the announcement under J itself, then
//             "Ed25519 Reshare" / "keygen_2rounds" (spawned first) and
//             "Ed25519 transport key refresh"
//   import    "ED25519 transport key refresh" (spawned first),
//             "ED25519 Import broadcast",
//             "ED25519 Import Reshare subroutine" / "keygen_2rounds"
// The renewed share is of tag 2.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "velto-mpc-infra/async/asio.hpp"

#include "crypto/blake3.hpp"
#include "executor/common/renewal_bodies.hpp"
#include "executor/common/renewal_road.hpp"
#include "executor/ed25519/handlers.hpp"
#include "executor/ed25519/operations.hpp"
#include "executor/error.hpp"
#include "executor/records/ed25519_share.hpp"
#include "sised/party_id.hpp"
#include "velto-frost-ed25519/error.hpp"
#include "velto-frost-ed25519/keyshare.hpp"
#include "velto-mpc-infra/executor.hpp"

namespace velto::executor {

struct Ed25519Renewal : renewal::ThresholdFitsSession {
  using Key = frost::FrostKeyShare;
  // The key share becomes the record's tag-2 alternative.
  using Share = Ed25519StorableSecretShare;
  // What a holder announces and the importer broadcasts.
  using Announcement = Ed25519KeyAndChainCode;
  using ImporterArgs = Ed25519ImportImporterArgs;
  using TaskResult = boost::asio::awaitable<std::expected<Key, frost::RefreshRunError>>;

  // Refresh and import spell the collector's label in capitals, reshare not.
  static constexpr renewal::Labels kLabels{kEd25519CollectorLabel,     kEd25519ReshareCollectorLabel,
                                           kEd25519RefreshChildLabel,  kEd25519ReshareChildLabel,
                                           kEd25519ImportReshareLabel, kEd25519ImportBroadcastLabel};
  static constexpr renewal::Operations kOperations{kEd25519RefreshOp, kEd25519ReshareOp, kEd25519ReshareLabel,
                                                   kEd25519ImportOp, kEd25519ImportLabel};
  static constexpr Version kVersion = Version::V1_1_0;
  static constexpr bool kCountsPartySetFirst = false;
  static constexpr auto output = &ed25519_keygen_output;
  static constexpr auto checked_key = &ed25519_usable_key_share;

  // The group key, then "ED25519 REFRESH".
  static void refresh_bind(crypto::Blake3& hasher, const Key& key);
  static Announcement announcement(const Key& key);
  // The key must give a usable scalar; the imported key takes a zero chain
  // code.
  static std::optional<Key> imported_key(ImporterArgs args);
  static PartyId own_id(const Key& key) { return key.party_id; }

  // A holder of the key deals its share weighted over `holders` and keeps
  // the key and chain code.
  static TaskResult holder_task(ProtocolExecutor executor, Key key, std::vector<PartyId> holders,
                                std::uint16_t threshold);
  // Under its child "reshare", every party of the key deals its share
  // weighted over the whole session.
  static TaskResult refresh_task(ProtocolExecutor executor, Key key);
  // A party without a share of the key deals zero and checks that the group
  // key and chain code come out as announced.
  static TaskResult receiver_task(ProtocolExecutor executor, Announcement expected, std::uint16_t threshold);
};

// Holders announce the key in a reshare and the importer broadcasts it.
static_assert(renewal::Announcing<Ed25519Renewal>);

}  // namespace velto::executor
