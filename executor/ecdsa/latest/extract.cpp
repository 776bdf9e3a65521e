/*
 * Runs the current-version extraction of a full private key. A jointly generated tag is opened,
 * then its child under the extraction label; the session must then hold exactly the key's
 * threshold of parties, the receiver among them. After these checks, the extraction rounds of the
 * v1.1.0 library run with the engine key pair. ecdsa_extract_handler_latest copies the key pair,
 * run_extraction opens the executors, and run_extraction_rounds checks and runs the rounds, with
 * each stage's error boxed into an ExecutorFailure.
 */
#include <optional>
#include <utility>

#include "executor/common/session_checks.hpp"
#include "executor/ecdsa/latest/common.hpp"
#include "executor/ecdsa/latest/handlers.hpp"
#include "velto-ecdsa-legacy/extract.hpp"
#include "velto-ecdsa/error.hpp"
#include "velto-mpc-infra/uc_tag_generate.hpp"

namespace velto::executor {

using namespace latest_detail;
using ecdsa::EcdsaExtractLibError;

namespace latest_detail {

boost::asio::awaitable<ExtractResult> run_extraction(ProtocolExecutor root, const ecdsa::KeyPair& key,
                                                     const EcdsaStorableSecretShare& share, PartyId receiver) {
  auto joint = co_await generate_uc_tag(std::move(root));
  // A failure to agree on the joint tag is boxed as an Executor error before any extraction
  // message is sent.
  if (!joint) co_return std::unexpected(into_boxed_handler_error(std::move(joint.error())));
  ProtocolExecutor executor = joint->child(kExtractionLabel);
  co_return co_await run_extraction_rounds(std::move(executor), key, share.partyid_pubkey_map, receiver);
}

boost::asio::awaitable<ExtractResult> run_extraction_rounds(ProtocolExecutor executor, const ecdsa::KeyPair& key,
                                                            const PartyPubkeyMap& party_map, PartyId receiver) {
  const std::uint16_t found = executor.number_of_parties();
  // Example: a key with threshold 2 in a session of 3 parties fails with
  // InvalidNumberOfParticipants{2, 3}; the count must equal the threshold, not merely reach it.
  if (found != key.threshold) {
    co_return std::unexpected(box_handler_error(
        EcdsaExtractLibError{EcdsaExtractLibError::InvalidNumberOfParticipants{key.threshold, found}}));
  }
  // Checked only after the count, so a session of the wrong size reports the count error even when
  // the receiver is also absent.
  if (auto present = check_receiver_in_session(executor, party_map, receiver); !present) {
    co_return std::unexpected(std::move(present.error()));
  }

  auto extracted = co_await ecdsa::legacy::ecdsa_v110_extract_rounds(executor, key, receiver);
  // A round failure, such as a failed send or a sum that is not the key, is boxed as an Executor
  // error.
  if (!extracted) co_return std::unexpected(box_handler_error(std::move(extracted.error())));
  co_return std::move(*extracted);
}

}  // namespace latest_detail

boost::asio::awaitable<ExtractResult> ecdsa_extract_handler_latest(ProtocolExecutor root,
                                                                   const EcdsaStorableSecretShare& share,
                                                                   PartyId receiver) {
  // Held in this frame so the reference handed to run_extraction stays valid across all its
  // awaits.
  const ecdsa::KeyPair key = keypair_of(share);
  co_return co_await run_extraction(std::move(root), key, share, receiver);
}

}  // namespace velto::executor
