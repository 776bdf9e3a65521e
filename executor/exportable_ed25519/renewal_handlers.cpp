// The share-renewing handlers of the exportable scheme (refresh, both
// reshare roles, both import roles): the family on the shared renewal road
// (executor/common/renewal_road.hpp), whose protocol tasks are the exportable
// reshare's holder and receiver.
#include "velto-mpc-infra/async/asio.hpp"

#include <utility>
#include <vector>

#include "executor/common/renewal_road.hpp"
#include "executor/common/session_checks.hpp"
#include "executor/exportable_ed25519/handlers.hpp"
#include "velto-frost-ed25519/exportable.hpp"
#include "velto-frost-ed25519/exportable_rounds.hpp"
#include "velto-mpc-infra/uc_tag_generate.hpp"

namespace velto::executor {

namespace {

using frost::ExportableResult;

// Nothing is announced: the exportable reshare carries the key in its own
// rounds.
struct ExportableRenewal {
  using Key = frost::ExportableEd25519KeyShare;
  using Share = ExportableEd25519StorableSecretShare;

  static constexpr renewal::Labels kLabels{kExportableTransportKeyLabel, kExportableReshareTransportKeyLabel,
                                           kExportableRefreshLabel,      kExportableReshareLabel,
                                           kExportableImportLabel,       std::string_view{}};

  // A refresh needs every party of the key. A threshold the session cannot
  // meet is refused by the holders' rounds and, before it sends anything,
  // by the receiver's task.
  static std::expected<void, ExecutorFailure> refresh_checks(const Key& key, std::size_t session_parties) {
    return check_refresh_party_count(key.key_share.num_parties, session_parties);
  }
  static std::expected<void, ExecutorFailure> threshold_checks(std::uint16_t, std::size_t) { return {}; }

  // The masked seed must be a secp256k1 scalar.
  static std::optional<Key> imported_key(crypto::SecretArray<32> seed) { return frost::exportable_mask_preimage(seed); }
  static PartyId own_id(const Key& key) { return key.preimage_share.party_id; }

  static constexpr auto holder_task = &frost::exportable_reshare_holder;

  // Refresh: every party of the session deals, with the key's threshold.
  static boost::asio::awaitable<ExportableResult> refresh_task(ProtocolExecutor executor, Key key) {
    std::vector<PartyId> everyone = executor.parties();
    const std::uint16_t t = key.key_share.threshold;
    co_return co_await frost::exportable_reshare_holder(std::move(executor), std::move(key), std::move(everyone), t);
  }

  // A party without a share: refuses a threshold the holders refuse too,
  // before it sends anything, then receives.
  static boost::asio::awaitable<ExportableResult> receiver_task(ProtocolExecutor executor, renewal::Unannounced,
                                                                std::uint16_t t) {
    if (auto fits = check_threshold_at_most(t, executor.number_of_parties()); !fits) {
      co_return std::unexpected(frost::ReshareRunError::inner(std::move(fits.error())));
    }
    co_return co_await frost::exportable_reshare_receiver(std::move(executor), t);
  }
};

static_assert(!renewal::Announcing<ExportableRenewal>);

}  // namespace

boost::asio::awaitable<std::expected<ProtocolExecutor, ExecutorFailure>> exportable_joint_executor(
    ProtocolExecutor root) {
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));
  co_return std::move(*joint);
}

boost::asio::awaitable<ExportableShareOutcome> exportable_refresh_handler(
    ProtocolExecutor root, const ExportableEd25519StorableSecretShare& share) {
  return renewal::refresh<ExportableRenewal>(std::move(root), share.key_share);
}

boost::asio::awaitable<ExportableShareOutcome> exportable_reshare_remaining_party_handler(
    ProtocolExecutor root, const ExportableEd25519StorableSecretShare& share, std::vector<PartyId> dealers,
    std::uint16_t new_threshold) {
  return renewal::reshare_remaining<ExportableRenewal>(std::move(root), share.key_share, std::move(dealers),
                                                       new_threshold);
}

boost::asio::awaitable<ExportableShareOutcome> exportable_reshare_new_party_handler(ProtocolExecutor root,
                                                                                   std::uint16_t new_threshold) {
  return renewal::reshare_new<ExportableRenewal>(std::move(root), new_threshold);
}

boost::asio::awaitable<ExportableShareOutcome> exportable_import_recipient_handler(ProtocolExecutor root,
                                                                                  std::uint16_t t) {
  return renewal::import_recipient<ExportableRenewal>(std::move(root), t);
}

boost::asio::awaitable<ExportableShareOutcome> exportable_import_importer_handler(ProtocolExecutor root,
                                                                                 std::uint16_t t,
                                                                                 crypto::SecretArray<32> seed) {
  return renewal::import_importer<ExportableRenewal>(std::move(root), t, std::move(seed));
}

}  // namespace velto::executor
