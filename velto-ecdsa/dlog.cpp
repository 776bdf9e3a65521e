#include "velto-ecdsa/dlog.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "crypto/blake3.hpp"
#include "crypto/error.hpp"
#include "crypto/random.hpp"
#include "sised/codec.hpp"
#include "sised/secp256k1_codec.hpp"

namespace velto::ecdsa {

namespace {

constexpr std::string_view kDlogChallengeContext = "VELTO ZKPOK DLOG PROOF V0";

// The challenge of `proof`'s two points in the given order.
crypto::Scalar proof_challenge(const DlogProof& proof, const UcTag& tag, PartyId prover, ChallengeOrder order) {
  if (order == ChallengeOrder::PublicShareFirst) return dlog_challenge(tag, prover, proof.public_share, proof.commitment);
  return dlog_challenge(tag, prover, proof.commitment, proof.public_share);
}

// The weight of 16 bytes read big-endian: uniform below 2^128.
crypto::Scalar weight_of(const std::uint8_t* bytes16) {
  crypto::ByteArray<32> bytes{};
  std::memcpy(bytes.data() + 16, bytes16, 16);
  return crypto::Scalar::from_bytes_reduced(bytes);
}

// `count` uniform non-zero weights below 2^128 from the operating system, in
// one request (a zero, probability 2^-128, is drawn again).
std::vector<crypto::Scalar> batch_weights(std::size_t count) {
  std::vector<std::uint8_t> bytes(16 * count);
  crypto::os_random(bytes);
  std::vector<crypto::Scalar> weights;
  weights.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    crypto::Scalar rho = weight_of(bytes.data() + 16 * i);
    while (rho.is_zero()) {
      std::array<std::uint8_t, 16> again;
      crypto::os_random(again);
      rho = weight_of(again.data());
    }
    weights.push_back(rho);
  }
  return weights;
}

}  // namespace

crypto::Scalar dlog_challenge(const UcTag& tag, PartyId prover, const crypto::Point& commitment,
                              const crypto::Point& public_share) {
  crypto::Blake3 h = crypto::Blake3::derive_key(kDlogChallengeContext);
  sised::hash_into(h, tag);
  sised::hash_into(h, prover);
  sised::hash_into(h, commitment);
  sised::hash_into(h, public_share);
  return crypto::Scalar::from_bytes_reduced(h.finalize());
}

DlogProof dlog_prove(const crypto::Scalar& secret, const crypto::Scalar& nonce, const UcTag& tag, PartyId prover,
                     ChallengeOrder order) {
  DlogProof proof{crypto::Scalar(), crypto::Point::base_mul(nonce), crypto::Point::base_mul(secret)};
  const crypto::Scalar c = proof_challenge(proof, tag, prover, order);
  proof.response = nonce + c * secret;
  return proof;
}

bool dlog_proof_verify(const DlogProof& proof, const UcTag& tag, PartyId prover, ChallengeOrder order) {
  const crypto::Scalar c = proof_challenge(proof, tag, prover, order);
  return crypto::Point::base_mul(proof.response) == proof.commitment + proof.public_share * c;
}

// Why one combination is enough: write E_i = z_i·G − R_i − c_i·X_i, which is
// the identity exactly when proof i verifies. The weights are drawn here,
// after the proofs (fixed by their commitments and openings) are known, and a
// prover cannot see them in advance. If some E_i is not the identity, then
// for any values of the other weights at most one ρ_i modulo the prime group
// order makes Σ ρ_j·E_j the identity, so a false proof passes with
// probability at most 1/(2^128 − 1). The weights need no secrecy once drawn:
// the time the variable-time sum takes may show them, but only after the
// proofs can no longer change.
DlogBatchScalars dlog_batch_scalars(std::span<const DlogProof> proofs, std::span<const PartyId> provers,
                                    const UcTag& tag, ChallengeOrder order) {
  if (proofs.size() != provers.size()) panic("dlog_proofs_verify_batch: proof and prover counts differ");
  const std::vector<crypto::Scalar> weights = batch_weights(proofs.size());
  DlogBatchScalars out;
  out.commitment.reserve(proofs.size());
  out.public_share.reserve(proofs.size());
  for (std::size_t i = 0; i < proofs.size(); ++i) {
    const crypto::Scalar& rho = weights[i];
    const crypto::Scalar c = proof_challenge(proofs[i], tag, provers[i], order);
    out.generator += rho * proofs[i].response;
    out.commitment.push_back(-rho);
    out.public_share.push_back(-(rho * c));
  }
  return out;
}

bool dlog_proofs_verify_batch(std::span<const DlogProof> proofs, std::span<const PartyId> provers, const UcTag& tag,
                              ChallengeOrder order) {
  const DlogBatchScalars b = dlog_batch_scalars(proofs, provers, tag, order);
  std::vector<crypto::Scalar> scalars;
  std::vector<crypto::Point> points;
  scalars.reserve(2 * proofs.size() + 1);
  points.reserve(2 * proofs.size() + 1);
  scalars.push_back(b.generator);
  points.push_back(crypto::Point::generator());
  for (std::size_t i = 0; i < proofs.size(); ++i) {
    scalars.push_back(b.commitment[i]);
    points.push_back(proofs[i].commitment);
    scalars.push_back(b.public_share[i]);
    points.push_back(proofs[i].public_share);
  }
  return crypto::Point::multi_mul(scalars, points).is_identity();
}

}  // namespace velto::ecdsa
