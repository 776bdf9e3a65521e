// The full-key export body: find the receiver among the share's parties, join
// them, bind the key and the receiver into the session and rebuild the key at
// the receiver.
#include "executor/ecdsa/operations.hpp"

#include <optional>
#include <string>
#include <utility>

#include "executor/common/session_checks.hpp"
#include "executor/ecdsa/latest/handlers.hpp"
#include "executor/ecdsa/legacy/handlers.hpp"
#include "executor/lib/dispatch.hpp"
#include "executor/lib/drivers.hpp"
#include "velto-ecdsa/bip32.hpp"

namespace velto::executor {

using ExtractOutcome = std::optional<ecdsa::Xpriv>;

// The receiver is looked up by its transport key in the share's own party map before any room is
// joined. A key that matches no entry ends the export at once with PartyNotFound carrying that
// key, so no network traffic happens for an unknown receiver.
boost::asio::awaitable<OperationResult<std::string>> ecdsa_export_body(ExportArgs<EcdsaStorableSecretShare> args) {
  const std::optional<PartyId> receiver = party_of_key(args.share.partyid_pubkey_map, args.export_to);
  if (!receiver) {
    co_return std::unexpected(ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::PartyNotFound{args.export_to}}));
  }

  // A copy, because drive_sign_type takes the map by value while the share itself stays in use for
  // the hashing and the handlers below.
  PartyPubkeyMap parties = args.share.partyid_pubkey_map;
  // The session is driven with the key's own party count and threshold, both read from the share's
  // key pair.
  const std::uint16_t n = ecdsa_share_num_parties(args.share);
  const std::uint16_t t = ecdsa_share_threshold(args.share);
  auto driven = co_await drive_sign_type<ExtractOutcome>(std::move(args.host), args.room,
                                                         args.share.transport_keypair, std::move(parties), n, t,
                                                         kEcdsaExtractOp, args.timings);
  if (!driven) co_return std::unexpected(std::move(driven.error()));

  // Every party hashes the same three values in the same order: the uncompressed group key, the
  // receiver's transport key, then the label. A party that exports another key, or to another
  // receiver, therefore ends up with a different session hash.
  crypto::Blake3& hasher = driven->session.setup.session_hasher();
  hasher.update(ecdsa_share_public_key_uncompressed(args.share));
  hasher.update(args.export_to.bytes());
  hasher.update(crypto::as_bytes(kEcdsaExtractLabel));

  // The share stays in this frame until the dispatch has finished.
  const EcdsaStorableSecretShare* share = &args.share;
  const PartyId to = *receiver;
  auto latest = [share, to](ProtocolExecutor root) {
    return ecdsa_extract_handler_latest(std::move(root), *share, to);
  };
  // Both versions' handlers capture only the share pointer and the receiver id, so registering
  // both costs no copy of the share.
  register_handler(*driven, Version::V1_5_0, std::move(latest));
  auto v1_1_0 = [share, to](ProtocolExecutor root) {
    return ecdsa_extract_handler_v1_1_0(std::move(root), *share, to);
  };
  register_handler(*driven, Version::V1_1_0, std::move(v1_1_0));

  auto extracted = co_await dispatch_versioned(std::move(*driven));
  if (!extracted) co_return std::unexpected(std::move(extracted.error()));
  // Only the receiver gets an xprv. Every other party gets an empty optional and returns an empty
  // string rather than an error.
  if (!*extracted) co_return std::string();
  co_return ecdsa::xprv_to_string(**extracted);
}

}  // namespace velto::executor
