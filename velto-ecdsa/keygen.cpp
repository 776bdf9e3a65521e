#include "velto-ecdsa/keygen.hpp"

#include <span>
#include <utility>
#include <vector>

#include "sised/secp256k1_codec.hpp"
#include "velto-ecdsa/lagrange.hpp"
#include "velto-ecdsa/zkpok_comm.hpp"
#include "velto-mpc-infra/buffered_poll.hpp"
#include "velto-mpc-infra/party_map.hpp"
#include "velto-mpc-infra/uc_tag_generate.hpp"

namespace velto::ecdsa {

namespace {

// The "ECDSA Keygen" child of the jointly generated executor, which is
// released here: nothing travels under the joint tag any more.
ProtocolExecutor open_keygen_executor(ProtocolExecutor joint) { return joint.child(kKeygenLabel); }

}  // namespace

// Why one combination checks both: write E_i = z_i·G − R_i − c_i·X_i for the
// proof of party i (the identity exactly when it verifies) and D = Σ w_j·X_j
// for the dual-code sum (the identity for every w when the shares lie on one
// polynomial of degree below t). The sum taken is S = Σ ρ_i·E_i + D. The
// proofs and shares are fixed by their commitments before ρ (128-bit
// weights) and w (from the coefficients of a random polynomial g) are drawn
// here, independently, from the operating system. If the shares are
// inconsistent, D is a non-zero linear form in g's coefficients, so it is
// uniform over the group whatever ρ is, and S is the identity with
// probability 1/order. If the shares are consistent, D vanishes and S is the
// proofs' batch alone, which passes a false proof with probability at most
// 1/(2^128 − 1). Sharing the X_j terms costs nothing in soundness: ρ and g
// are independent, so no choice of the points makes the two parts cancel
// except by chance.
bool keygen_checks_pass_together(const OpenedDlogProofs& opened, std::span<const PartyId> ids,
                                 std::uint16_t threshold, PartyId me, const crypto::Point& own_share) {
  const DlogBatchScalars batch = dlog_batch_scalars(opened.proofs, opened.provers, opened.tag, opened.order);
  std::vector<crypto::Scalar> dual;
  dual_code_coefficients(ids, threshold, dual);

  std::vector<crypto::Scalar> scalars;
  std::vector<crypto::Point> points;
  scalars.reserve(1 + opened.proofs.size() + ids.size());
  points.reserve(1 + opened.proofs.size() + ids.size());
  scalars.push_back(batch.generator);
  points.push_back(crypto::Point::generator());
  for (std::size_t i = 0; i < opened.proofs.size(); ++i) {
    scalars.push_back(batch.commitment[i]);
    points.push_back(opened.proofs[i].commitment);
  }
  // The provers are in ascending id order, as are the ids.
  std::size_t next = 0;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (ids[k] == me) {
      scalars.push_back(dual[k]);
      points.push_back(own_share);
      continue;
    }
    if (next == opened.provers.size() || opened.provers[next] != ids[k]) panic("no entry found for key");
    scalars.push_back(dual[k] + batch.public_share[next]);
    points.push_back(opened.proofs[next].public_share);
    ++next;
  }
  if (next != opened.provers.size()) panic("a proof from a party outside the session");
  return crypto::Point::multi_mul(scalars, points).is_identity();
}

std::expected<crypto::Point, EcdsaKeygenLibError> check_keygen_openings(const OpenedDlogProofs& opened,
                                                                        std::span<const PartyId> ids,
                                                                        std::uint16_t threshold, PartyId me,
                                                                        const crypto::Point& own_share) {
  PartyMap<crypto::Point> public_shares = opened.public_shares();
  public_shares.insert(me, own_share);
  WeightedPoints scratch;
  // Joined exactly when the consistency check takes its dual-code form: in
  // small sessions the windows, with their short coefficients, cost less than
  // the dual-code weights and the own share's full-size term.
  const bool together = threshold >= 1 && threshold < ids.size() && !check_window_by_window(ids.size(), threshold);
  if (together && keygen_checks_pass_together(opened, ids, threshold, me, own_share)) {
    return first_window_sum(ids, threshold, public_shares, scratch);
  }
  if (auto ok = opened.verify(); !ok) return std::unexpected(std::move(ok.error()));
  return lagrange_sums_agree(ids, threshold, public_shares, scratch);
}

crypto::ByteArray<32> bip32_chaincode_tag(const UcTag& tag) {
  return derive_child_uc_tag(tag, kChainCodeLabel).bytes();
}

boost::asio::awaitable<std::expected<crypto::Scalar, BoxedError>> keygen_share_fold(ProtocolExecutor& executor,
                                                                                    crypto::Scalar own_evaluation) {
  crypto::Scalar sum = std::move(own_evaluation);
  auto poll = BufferedPoll::start(executor, executor.parties());
  for (;;) {
    auto item = co_await poll.next<crypto::Scalar>();
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!*item) break;
    sum += (*item)->value;
  }
  co_return std::move(sum);
}

DlogProofStep current_dlog_proof_step() { return &committed_dlog_proof<DlogOpening>; }

boost::asio::awaitable<std::expected<KeygenOutput, EcdsaKeygenLibError>> keygen_core(ProtocolExecutor executor,
                                                                                     crypto::Scalar a0,
                                                                                     std::uint16_t threshold,
                                                                                     DlogProofStep proof_step) {
  const std::uint16_t n = executor.number_of_parties();
  if (auto ok = check_threshold(threshold, n); !ok) co_return std::unexpected(std::move(ok.error()));
  const PartyId me = executor.my_party_id();

  // Deal: f_i(j) to every other party j, in list order.
  crypto::Scalar own_evaluation;
  {
    const std::vector<crypto::Scalar> polynomial = keygen_polynomial(a0, threshold, executor.rng());
    for (const PartyId j : executor.parties()) {
      if (j == me) continue;
      const crypto::Scalar share = polynomial_eval_at(polynomial, j);
      if (auto sent = executor.send_to(j, share); !sent) {
        co_return std::unexpected(EcdsaKeygenLibError::CommunicationError{std::move(sent.error())});
      }
    }
    own_evaluation = polynomial_eval_at(polynomial, me);
  }  // the coefficients wipe themselves here

  auto folded = co_await keygen_share_fold(executor, std::move(own_evaluation));
  if (!folded) co_return std::unexpected(EcdsaKeygenLibError::CommunicationError{std::move(folded.error())});
  const crypto::Scalar secret_share = std::move(*folded);
  const crypto::Point public_share = crypto::Point::base_mul(secret_share);

  auto opened = co_await proof_step(executor, secret_share);
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  auto group_key = check_keygen_openings(*opened, executor.parties(), threshold, me, public_share);
  if (!group_key) co_return std::unexpected(std::move(group_key.error()));
  KeygenOutput out(secret_share, *group_key);
  co_return std::move(out);
}

boost::asio::awaitable<std::expected<KeygenOutput, EcdsaKeygenLibError>> ecdsa_keygen_future(
    ProtocolExecutor executor, crypto::Scalar a0, std::uint16_t threshold, DlogProofStep proof_step) {
  auto out = co_await keygen_core(std::move(executor), std::move(a0), threshold, proof_step);
  if (!out) co_return std::unexpected(std::move(out.error()));
  // A group key at the identity is no key: its share could sign nothing and
  // no encoder can write it. Only cancelling constant terms produce it.
  if (out->public_key.is_identity()) co_return std::unexpected(EcdsaKeygenLibError::InvalidLagrangeSum{});
  co_return std::move(*out);
}

boost::asio::awaitable<std::expected<KeyPair, EcdsaKeygenLibError>> keygen_fresh_key(ProtocolExecutor keygen,
                                                                                     std::uint16_t threshold,
                                                                                     DlogProofStep proof_step) {
  const crypto::ByteArray<32> chain_code = bip32_chaincode_tag(keygen.tag());
  const PartyId me = keygen.my_party_id();
  const std::uint16_t n = keygen.number_of_parties();
  crypto::Scalar a0 = crypto::Scalar::random(keygen.rng());

  auto out = co_await ecdsa_keygen_future(std::move(keygen), std::move(a0), threshold, proof_step);
  if (!out) co_return std::unexpected(std::move(out.error()));
  KeyPair key{out->secret_share, chain_code, out->public_key, me, threshold, n};
  co_return std::move(key);
}

boost::asio::awaitable<std::expected<KeyPair, BoxedError>> ecdsa_keygen_handler_latest(ProtocolExecutor root,
                                                                                       std::uint16_t threshold) {
  if (auto ok = check_threshold(threshold, root.number_of_parties()); !ok) {
    co_return std::unexpected(box_error<EcdsaKeygenLibError>(std::move(ok.error())));
  }
  auto joint = co_await generate_uc_tag(std::move(root));
  if (!joint) co_return std::unexpected(std::move(joint.error()));
  ProtocolExecutor keygen = open_keygen_executor(std::move(*joint));
  auto key = co_await keygen_fresh_key(std::move(keygen), threshold);
  if (!key) co_return std::unexpected(box_error<EcdsaKeygenLibError>(std::move(key.error())));
  co_return std::move(*key);
}

}  // namespace velto::ecdsa
