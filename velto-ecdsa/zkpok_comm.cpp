/*
 * Decodes the 98-byte opened discrete-log proof and implements the committed-proof error and
 * result methods. The decoder reads two 33-byte points and checks them together, then reads the
 * scalar, keeping the error order of field-by-field decoding. Verification of the opened proofs
 * first tries one batch check and only falls back to per-proof checks to find the first failing
 * prover.
 */
#include "velto-ecdsa/zkpok_comm.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace velto::sised {

std::expected<ecdsa::DlogOpening, SisedError> Codec<ecdsa::DlogOpening>::decode(Decoder& d) {
  auto commitment_bytes = d.take(33);
  if (!commitment_bytes) return std::unexpected(std::move(commitment_bytes.error()));
  auto share_bytes = d.take(33);
  // Even when the second point is short, the first point is still checked on its own. An invalid
  // first point is then reported before the missing bytes, as field-by-field decoding would report
  // it.
  if (!share_bytes) {
    if (!crypto::Point::from_compressed(*commitment_bytes)) {
      return std::unexpected(SisedError::custom(kInvalidCompressedPoint));
    }
    return std::unexpected(std::move(share_bytes.error()));
  }
  // Both points are decompressed in one call, and either failure yields the same invalid-point
  // error.
  std::array<std::optional<crypto::Point>, 2> points =
      crypto::Point::from_compressed_pair(*commitment_bytes, *share_bytes);
  if (!points[0] || !points[1]) return std::unexpected(SisedError::custom(kInvalidCompressedPoint));
  // The scalar is read only after both points are accepted, so a bad point is reported ahead of a
  // short or invalid response.
  auto response = Codec<crypto::Scalar>::decode(d);
  if (!response) return std::unexpected(std::move(response.error()));
  return ecdsa::DlogOpening{std::move(*points[0]), std::move(*points[1]), std::move(*response)};
}

}  // namespace velto::sised

namespace velto::ecdsa {

std::string ZkpokCommError::display() const {
  return std::visit(Overloaded{
                        [](const InvalidCommitment& v) { return "Invalid commitment: `" + v.error.display() + "`"; },
                        [](const InvalidProof&) { return std::string("Received an invalid proof"); },
                    },
                    value_);
}

std::string ZkpokCommError::debug() const {
  return std::visit(Overloaded{
                        [](const InvalidCommitment& v) { return "InvalidCommitment(" + v.error.debug() + ")"; },
                        [](const InvalidProof&) { return std::string("InvalidProof"); },
                    },
                    value_);
}

// Only InvalidCommitment carries an underlying cause.
const Error* ZkpokCommError::source() const noexcept {
  if (const auto* c = std::get_if<InvalidCommitment>(&value_)) return &c->error;
  return nullptr;
}

EcdsaKeygenLibError invalid_committed_zkpok(ZkpokCommError error) {
  return EcdsaKeygenLibError::InvalidCommittedZKPoK{box_error<ZkpokCommError>(std::move(error))};
}

std::expected<void, EcdsaKeygenLibError> OpenedDlogProofs::verify_each() const {
  // Proofs and provers are paired by index, so a count mismatch would pair proofs with the wrong
  // parties.
  if (proofs.size() != provers.size()) panic("OpenedDlogProofs: proof and prover counts differ");
  for (std::size_t i = 0; i < proofs.size(); ++i) {
    // Returns at the first failing proof in stored (ascending id) order and leaves later proofs
    // unchecked.
    if (!dlog_proof_verify(proofs[i], tag, provers[i], order)) {
      return std::unexpected(invalid_committed_zkpok(ZkpokCommError::InvalidProof{}));
    }
  }
  return {};
}

std::expected<void, EcdsaKeygenLibError> OpenedDlogProofs::verify() const {
  // A passing batch accepts every proof at once; a failing one reruns them singly to report the
  // first false proof.
  if (dlog_proofs_verify_batch(proofs, provers, tag, order)) return {};
  return verify_each();
}

PartyMap<crypto::Point> OpenedDlogProofs::public_shares() const {
  PartyMap<crypto::Point> shares(provers.size() + 1);
  // Pairs each prover with the public share inside its own proof, by index.
  for (std::size_t i = 0; i < provers.size(); ++i) shares.insert(provers[i], proofs[i].public_share);
  return shares;
}

}  // namespace velto::ecdsa
