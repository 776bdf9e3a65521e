#include "velto-ecdsa/zkpok_comm.hpp"

#include <cstddef>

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

const Error* ZkpokCommError::source() const noexcept {
  if (const auto* c = std::get_if<InvalidCommitment>(&value_)) return &c->error;
  return nullptr;
}

EcdsaKeygenLibError invalid_committed_zkpok(ZkpokCommError error) {
  return EcdsaKeygenLibError::InvalidCommittedZKPoK{box_error<ZkpokCommError>(std::move(error))};
}

std::expected<void, EcdsaKeygenLibError> OpenedDlogProofs::verify_each() const {
  if (proofs.size() != provers.size()) panic("OpenedDlogProofs: proof and prover counts differ");
  for (std::size_t i = 0; i < proofs.size(); ++i) {
    if (!dlog_proof_verify(proofs[i], tag, provers[i], order)) {
      return std::unexpected(invalid_committed_zkpok(ZkpokCommError::InvalidProof{}));
    }
  }
  return {};
}

std::expected<void, EcdsaKeygenLibError> OpenedDlogProofs::verify() const {
  if (dlog_proofs_verify_batch(proofs, provers, tag, order)) return {};
  return verify_each();
}

PartyMap<crypto::Point> OpenedDlogProofs::public_shares() const {
  PartyMap<crypto::Point> shares(provers.size() + 1);
  for (std::size_t i = 0; i < provers.size(); ++i) shares.insert(provers[i], proofs[i].public_share);
  return shares;
}

}  // namespace velto::ecdsa
