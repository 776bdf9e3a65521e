// The BIP340 handlers of key generation, signing and export.
#include "executor/bip340/handlers.hpp"

#include <optional>
#include <utility>

#include "executor/ecdsa/latest/common.hpp"
#include "velto-ecdsa-legacy/keygen.hpp"
#include "velto-frost-bip340/sign.hpp"
#include "velto-frost-bip340/tweak.hpp"
#include "velto-mpc-infra/uc_tag_generate.hpp"

namespace velto::executor {

// Key generation first derives the joint tag from the moved-in root, then runs the ECDSA keygen on
// the tag's child under the keygen label. Every party must reach this same child, so the tag step
// comes before any keygen message.
boost::asio::awaitable<std::expected<bip340::Bip340KeyShare, ExecutorFailure>> bip340_keygen_handler(
    ProtocolExecutor root, std::uint16_t threshold) {
  auto joint = co_await generate_uc_tag(std::move(root));
  // Tag failures and keygen failures are converted by different helpers: into_boxed_handler_error
  // here, box_handler_error below.
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));
  ProtocolExecutor child = joint->child(kBip340KeygenChildLabel);
  auto key = co_await ecdsa::legacy::ecdsa_keygen_v4(std::move(child), threshold);
  if (!key) co_return std::unexpected(box_handler_error(std::move(key.error())));
  co_return std::move(*key);
}

boost::asio::awaitable<std::expected<crypto::ByteArray<64>, ExecutorFailure>> bip340_sign_handler(
    ProtocolExecutor root, const crypto::Bytes& message, const std::optional<crypto::ByteArray<32>>& tweak,
    const bip340::Bip340KeyShare& key) {
  // Holds the tweaked copy in the coroutine frame so the reference taken below stays valid across
  // the co_await in signing.
  std::optional<bip340::Bip340KeyShare> tweaked;
  if (tweak) {
    // Every party holds the same key and tweak, so all refuse alike.
    tweaked = bip340::bip340_tweak_pubkey(key, *tweak);
    if (!tweaked) co_return std::unexpected(ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::InvalidTweak{}}));
  }
  // Without a tweak the caller's share is signed with directly, with no copy.
  const bip340::Bip340KeyShare& signing_key = tweaked ? *tweaked : key;
  // Signing runs on the root executor itself, with no joint tag or child label.
  auto signature = co_await bip340::frost_bip340_sign(std::move(root), signing_key, message);
  if (!signature) co_return std::unexpected(box_handler_error(std::move(signature.error())));
  co_return *signature;
}

boost::asio::awaitable<std::expected<std::optional<ecdsa::Xpriv>, ExecutorFailure>> bip340_export_handler(
    ProtocolExecutor root, const bip340::Bip340KeyShare& key, const PartyPubkeyMap& party_map, PartyId receiver) {
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));
  // Export nests two wire labels under the joint tag; changing either one separates this party
  // from peers that keep the old label.
  ProtocolExecutor outer = joint->child(kBip340ExtractionChildLabel);
  ProtocolExecutor rounds = outer.child(kBip340ExtractionRoundsLabel);
  // The extraction outcome is passed through unchanged.
  co_return co_await latest_detail::run_extraction_rounds(std::move(rounds), key, party_map, receiver);
}

}  // namespace velto::executor
