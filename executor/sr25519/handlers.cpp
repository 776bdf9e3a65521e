// The sr25519 handlers of key generation, signing and export.
#include "executor/sr25519/handlers.hpp"

#include <optional>
#include <utility>

#include "executor/common/session_checks.hpp"
#include "sised/ristretto255_codec.hpp"
#include "velto-frost-sr25519/dkg.hpp"
#include "velto-frost-sr25519/extract.hpp"
#include "velto-frost-sr25519/sign.hpp"
#include "velto-mpc-infra/uc_tag_generate.hpp"

namespace velto::executor {

// Stops on the threshold check before generate_uc_tag, so a misfit threshold costs no traffic.
// Each later step wraps its own error type: the joint tag's through into_boxed_handler_error and
// the keygen's through box_handler_error.
boost::asio::awaitable<std::expected<frost::Sr25519KeyShare, ExecutorFailure>> sr25519_keygen_handler(
    ProtocolExecutor root, std::uint16_t threshold) {
  // Every party sees the same session and threshold, so all stop here alike.
  if (auto fits = check_threshold_fits(threshold, root.parties().size()); !fits) {
    // The threshold failure is returned unchanged, not boxed as a handler error.
    co_return std::unexpected(std::move(fits.error()));
  }
  // generate_uc_tag consumes the root executor. Every later round runs under the joint executor it
  // yields.
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));
  auto key = co_await frost::sr25519_keygen_fresh(std::move(*joint), threshold);
  if (!key) co_return std::unexpected(box_handler_error(std::move(key.error())));
  co_return std::move(*key);
}

boost::asio::awaitable<std::expected<crypto::ByteArray<64>, ExecutorFailure>> sr25519_sign_handler(
    ProtocolExecutor root, const crypto::Bytes& message, const frost::Sr25519KeyShare& key) {
  // Signing runs on the root itself, with no joint tag. `key` is the child share the body derived
  // along the path, so the signature is under the derived key.
  auto signature = co_await frost::sr25519_threshold_sign(std::move(root), key, message);
  if (!signature) co_return std::unexpected(box_handler_error(std::move(signature.error())));
  co_return *signature;
}

boost::asio::awaitable<std::expected<std::optional<crypto::EdScalar>, ExecutorFailure>> sr25519_export_handler(
    ProtocolExecutor root, const frost::Sr25519KeyShare& key, const PartyPubkeyMap& party_map, PartyId receiver) {
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));
  // Extraction runs on the labelled child of the joint tag. The receiver check below runs on that
  // same child, after the tag but before the extraction sends anything.
  ProtocolExecutor executor = joint->child(frost::kSr25519ExtractionLabel);
  if (auto present = check_receiver_in_session(executor, party_map, receiver); !present) {
    co_return std::unexpected(std::move(present.error()));
  }
  auto exported = co_await frost::sr25519_extract(std::move(executor), key, receiver);
  if (!exported) co_return std::unexpected(box_handler_error(std::move(exported.error())));
  // The optional carries the secret only at the receiver and is empty at every other party.
  co_return std::move(*exported);
}

}  // namespace velto::executor
