// Distributed key generation: honest runs of several sizes, the known answers
// of chosen constant terms, and the refusals (bad threshold, cheating
// dealers, a group key at the identity).
#include "velto-mpc-infra/async/asio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/chacha.hpp"
#include "crypto/codec.hpp"
#include "velto-ecdsa/keygen.hpp"
#include "velto-ecdsa/lagrange.hpp"
#include "velto-ecdsa/tests/keygen_test_util.hpp"
#include "velto-ecdsa/zkpok_comm.hpp"
#include "velto-mpc-infra/commit.hpp"

namespace velto::ecdsa::testing {
namespace keygen_test {

namespace asio = boost::asio;

using CoreResult = std::expected<KeygenOutput, EcdsaKeygenLibError>;

// Returns k·G for the test's chosen small multiples.
Point mul_g(std::uint64_t k) { return Point::base_mul(Scalar::from_u64(k)); }

// Bytes 0, 1, ..., 31. A fixed tag keeps the hash vectors below and the fixture proofs
// reproducible from run to run.
UcTag counting_tag() {
  crypto::ByteArray<32> b;
  for (std::size_t i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(i);
  return UcTag(b);
}

// The keygen core under "ECDSA Keygen" with a chosen constant term.
asio::awaitable<CoreResult> core_party(ProtocolExecutor root, Scalar a0, std::uint16_t threshold) {
  // Runs under child(kKeygenLabel), the same executor path the honest core uses. That way its
  // messages and tags line up with the other parties' in every session that mixes it with a
  // modified party.
  co_return co_await ecdsa_keygen_future(root.child(kKeygenLabel), std::move(a0), threshold);
}

// The core at every party of `ids`, party p with the constant term a0_of(p).
template <class A0>
std::vector<CoreResult> run_core(async::Runtime& rt, const std::vector<PartyId>& ids, std::uint16_t threshold,
                                 A0 a0_of, std::shared_ptr<InMemoryNetwork>* network = nullptr) {
  // The two {} take run_session's defaults. network, when given, receives the in-memory network so
  // the caller can count delivered frames afterwards.
  auto outcomes = run_session<CoreResult>(
      rt, ids,
      [threshold, a0_of](PartyId me, ProtocolExecutor root) { return core_party(std::move(root), a0_of(me), threshold); },
      {}, {}, network);
  // Keeps only each party's result, in the order of ids.
  std::vector<CoreResult> out;
  for (auto& o : outcomes) out.push_back(std::move(o.result));
  return out;
}

// ---------------------------------------------------------------------------
// Fresh key generation, honest parties

struct SizeCase {
  std::uint16_t threshold;
  std::vector<PartyId> ids;
};

class FreshKeygen : public ::testing::TestWithParam<SizeCase> {};

// Every party must report its own id, the given threshold and n, and the same public key and chain
// code. Any t of the shares must also rebuild the key.
TEST_P(FreshKeygen, AllPartiesAgreeAndAnyThresholdOfSharesRebuildsTheKey) {
  const auto& [t, ids] = GetParam();
  async::Runtime rt(2);
  const std::vector<KeyPair> keys = keys_of(run_fresh_keygen(rt, ids, t));
  ASSERT_EQ(keys.size(), ids.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].party_id, ids[i]);
    EXPECT_EQ(keys[i].threshold, t);
    EXPECT_EQ(keys[i].num_parties, ids.size());
    EXPECT_TRUE(keys[i].public_key == keys[0].public_key);
    EXPECT_EQ(keys[i].chain_code, keys[0].chain_code);
    EXPECT_FALSE(keys[i].public_key.is_identity());
  }
  check_shares_rebuild_key(keys, t);
  // Fewer than t shares interpolate to something else.
  if (t > 1) {
    // The first t−1 keys only. For example, with t = 3 of 5, ids 1 and 2 give two points of a
    // degree-2 polynomial, which do not fix its constant term.
    const std::vector<KeyPair> few(keys.begin(), keys.begin() + (t - 1));
    EXPECT_FALSE(Point::base_mul(interpolate(few)) == keys[0].public_key);
  }
}

// The name is t<threshold>_of_<n>_<index>. The index keeps it unique, since 2 of 3 appears with
// both ids 1..3 and ids 2, 7, 300.
INSTANTIATE_TEST_SUITE_P(Sizes, FreshKeygen,
                         ::testing::Values(SizeCase{1, ids_1_to(1)}, SizeCase{2, ids_1_to(2)},
                                           SizeCase{2, ids_1_to(3)}, SizeCase{3, ids_1_to(5)},
                                           SizeCase{1, ids_1_to(3)},
                                           // ids need not be 1..n
                                           SizeCase{2, {pid(2), pid(7), pid(300)}}),
                         [](const ::testing::TestParamInfo<SizeCase>& c) {
                           return "t" + std::to_string(c.param.threshold) + "_of_" +
                                  std::to_string(c.param.ids.size()) + "_" + std::to_string(c.index);
                         });

// Two runs with the same ids and threshold must still differ in both key and chain code, so
// nothing in the result is fixed by the inputs alone.
TEST(FreshKeygen, EveryRunDerivesANewKeyAndChainCode) {
  async::Runtime rt(2);
  const auto first = keys_of(run_fresh_keygen(rt, ids_1_to(3), 2));
  const auto second = keys_of(run_fresh_keygen(rt, ids_1_to(3), 2));
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_NE(first[0].chain_code, second[0].chain_code);
  EXPECT_FALSE(first[0].public_key == second[0].public_key);
}

// Fixed vectors: any change to the chain-code label or to the child-tag derivation changes these
// digests.
TEST(ChainCode, IsTheChildTagUnderItsLabel) {
  // BLAKE3 derive-key "UC_TAG VELTO v0.1" over tag ‖ 0x0f ‖ "BIP32 Chaincode",
  // computed once with other tools.
  EXPECT_EQ(crypto::hex_encode(bip32_chaincode_tag(counting_tag())),
            "16e8e58173b75e2b23497a49467387e2ab0d66a6409e0b3090a5775f528353c4");
  EXPECT_EQ(crypto::hex_encode(bip32_chaincode_tag(root_uc_tag())),
            "3d6bd70c598eb422eaf82b7d47fa75024ba9d9df5f6bc8f10f36556d07d20890");
}

TEST(DlogOpening, CommitsToR_X_ZInWireOrder) {
  // BLAKE3 derive-key "VELTO ECDSA COMMIT V0" over tag 00..1f, committer 2,
  // parties 1 2 3, R = G, X = 2G, z = 5 (33 + 33 + 32 bytes), computed once
  // with other tools.
  const DlogOpening opening{mul_g(1), mul_g(2), Scalar::from_u64(5)};
  // 98 = 33 + 33 + 32, i.e. two compressed points and one scalar with no length prefixes.
  EXPECT_EQ(sised::size_of(opening), 98u);
  EXPECT_EQ(crypto::hex_encode(commit_hash(counting_tag(), pid(2), ids_1_to(3), opening)),
            "363e146c300786c57ecf5d0c9aa6ca65eb561dafe8618b49b96e0cbf1366e468");
}

// The opening's decoder takes both points at once; it must accept and refuse
// exactly as the decoding of the three fields one by one does, with the same
// error, whichever field is bad first.
TEST(DlogOpening, DecodesAsItsFieldsOneByOne) {
  const crypto::ByteArray<33> r = mul_g(1).to_compressed();
  const crypto::ByteArray<33> x = mul_g(2).to_compressed();
  // A 32-byte scalar encoding with only its last byte set.
  crypto::ByteArray<32> z{};
  z[31] = 5;
  // Concatenates the spans in the given order into one buffer.
  const auto cat = [](std::initializer_list<crypto::ByteSpan> parts) {
    crypto::Bytes out;
    for (const crypto::ByteSpan p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A first byte of 0x04 is not one of the SEC1 compressed prefixes (0x02 or 0x03).
  crypto::ByteArray<33> bad_prefix = r;
  bad_prefix[0] = 0x04;
  // An x with no point (BIP-0340 verification vector 11).
  crypto::ByteArray<33> no_point{};
  no_point[0] = 0x02;
  const std::expected<crypto::Bytes, crypto::HexError> no_x =
      crypto::hex_decode("4A298DACAE57395A15D0795DDBFD1DCB564DA82B0F269BC70A74F8220429BA1D");
  ASSERT_TRUE(no_x.has_value());
  std::copy(no_x->begin(), no_x->end(), no_point.begin() + 1);
  // The test does not fix whether this input is accepted, only that both decoders agree on it.
  const crypto::ByteArray<33> identity{};
  // All 0xFF bytes exceed the secp256k1 group order n, so no scalar decodes from it.
  crypto::ByteArray<32> z_too_big;
  z_too_big.fill(0xFF);
  // Twenty bytes is enough to cut the input in the middle of a point.
  const crypto::ByteSpan r_part = crypto::ByteSpan(r).first(20);
  const crypto::ByteSpan x_part = crypto::ByteSpan(x).first(20);
  // One trailing byte, which the decoder must refuse as input left over after the last field.
  const std::uint8_t one_more[] = {0};

  struct Case {
    const char* name;
    crypto::Bytes in;
  };
  const Case cases[] = {
      {"valid", cat({r, x, z})},
      {"identity points", cat({identity, identity, z})},
      {"R with a bad prefix", cat({bad_prefix, x, z})},
      {"R with no point", cat({no_point, x, z})},
      {"X with a bad prefix", cat({r, bad_prefix, z})},
      {"X with no point", cat({r, no_point, z})},
      {"both points bad", cat({no_point, bad_prefix, z})},
      {"R bad, input ends in X", cat({no_point, x_part})},
      {"R bad, input ends after R", cat({bad_prefix})},
      {"R good, input ends in X", cat({r, x_part})},
      {"input ends in R", cat({r_part})},
      {"empty", crypto::Bytes{}},
      {"z not below n", cat({r, x, z_too_big})},
      {"X bad and z not below n", cat({r, no_point, z_too_big})},
      {"input ends in z", cat({r, x, crypto::ByteSpan(z).first(31)})},
      {"a byte too many", cat({r, x, z, one_more})},
  };
  using Fields = std::tuple<Point, Point, Scalar>;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // got comes from the combined decoder and want from the tuple decoder, over the same bytes.
    const std::expected<DlogOpening, sised::SisedError> got = sised::decode<DlogOpening>(c.in);
    const std::expected<Fields, sised::SisedError> want = sised::decode<Fields>(c.in);
    // Stops here if only one side succeeded, so the dereferences below are safe.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(got->commitment, std::get<0>(*want));
      EXPECT_EQ(got->public_share, std::get<1>(*want));
      EXPECT_EQ(got->response, std::get<2>(*want));
    } else {
      // On failure, both sides must give the same error. Their display texts are printed to help
      // tell the cases apart.
      EXPECT_EQ(got.error(), want.error()) << got.error().display() << " / " << want.error().display();
    }
  }
}

// ---------------------------------------------------------------------------
// The core with chosen constant terms: the group key is (Σ a0)·G.

TEST(KeygenCore, GroupKeyIsTheSumOfTheConstantTerms) {
  struct Case {
    std::uint16_t threshold;
    std::uint16_t n;
  };
  async::Runtime rt(2);
  // The sizes include t = 1, where the polynomial is constant, and t = n, where there is no spare
  // share.
  for (const Case c : {Case{1, 1}, Case{1, 3}, Case{2, 3}, Case{3, 3}, Case{3, 5}}) {
    const auto ids = ids_1_to(c.n);
    // a0 of party p is 10·p, so Σ a0 = 5·n·(n + 1).
    const std::uint64_t sum = 5u * c.n * (c.n + 1u);
    const auto results = run_core(rt, ids, c.threshold, [](PartyId p) { return Scalar::from_u64(10u * p.value()); });
    std::vector<KeyPair> keys;
    for (std::size_t i = 0; i < results.size(); ++i) {
      ASSERT_TRUE(results[i].has_value()) << results[i].error().display();
      EXPECT_TRUE(results[i]->public_key == mul_g(sum)) << c.threshold << " of " << c.n;
      // The second KeyPair member is left default, since only the share, key, id, threshold and
      // count matter for rebuilding.
      keys.push_back(KeyPair{results[i]->secret_share, {}, results[i]->public_key, ids[i], c.threshold, c.n});
    }
    // The rebuilt constant term must be the plain sum, not just a scalar whose multiple of G
    // matches.
    EXPECT_TRUE(check_shares_rebuild_key(keys, c.threshold) == Scalar::from_u64(sum));
    if (c.threshold == 1) {
      // A constant polynomial: every share is the whole secret.
      for (const auto& k : keys) EXPECT_TRUE(k.secret_share == Scalar::from_u64(sum));
    }
  }
}

// Party 1 receives, in place of party 2's opening, a valid proof for a
// public share off the polynomial (as a tampered commitment would leave it
// once its proof passed): party 1 refuses the run, the others, whose view is
// consistent, do not.
asio::awaitable<std::expected<OpenedDlogProofs, EcdsaKeygenLibError>> tampering_proof_step(
    const ProtocolExecutor& executor, const Scalar& share) {
  // Runs the real proof step through current_dlog_proof_step(), then alters only party 1's view of
  // the result.
  auto opened = co_await current_dlog_proof_step()(executor, share);
  if (opened && executor.my_party_id() == PartyId::unchecked(1)) {
    // proofs runs parallel to provers, so the position of party 2 among provers indexes its proof.
    const auto at = std::find(opened->provers.begin(), opened->provers.end(), PartyId::unchecked(2));
    const auto i = static_cast<std::size_t>(at - opened->provers.begin());
    // A proof for 12345·G with nonce 678, under party 2's id and the same tag, still verifies.
    // Only the share's consistency check can catch it, hence the lagrange error rather than a
    // proof error.
    opened->proofs[i] = dlog_prove(Scalar::from_u64(12345), Scalar::from_u64(678), opened->tag, opened->provers[i]);
  }
  co_return opened;
}

asio::awaitable<CoreResult> tampered_core_party(ProtocolExecutor root, Scalar a0, std::uint16_t threshold) {
  // The extra argument replaces the dlog proof step; everything else is the honest core.
  co_return co_await ecdsa_keygen_future(root.child(kKeygenLabel), std::move(a0), threshold, &tampering_proof_step);
}

TEST(KeygenCore, RefusesATamperedPublicShare) {
  struct Case {
    std::uint16_t threshold;
    std::uint16_t n;
  };
  async::Runtime rt(2);
  for (const Case c : {Case{1, 3}, Case{2, 3}, Case{3, 5}, Case{4, 9}, Case{8, 20}}) {
    SCOPED_TRACE(std::to_string(c.threshold) + " of " + std::to_string(c.n));
    const auto ids = ids_1_to(c.n);
    auto outcomes = run_session<CoreResult>(
        rt, ids,
        [t = c.threshold](PartyId me, ProtocolExecutor root) {
          // a0 = id + 1 keeps every constant term nonzero.
          return tampered_core_party(std::move(root), Scalar::from_u64(me.value() + 1u), t);
        },
        {}, {}, nullptr);
    ASSERT_EQ(outcomes.size(), ids.size());
    // outcomes follow ids, so index 0 is party 1, the only party with the altered view.
    ASSERT_FALSE(outcomes[0].result.has_value());
    EXPECT_EQ(outcomes[0].result.error().display(), "One of the lagrange sums is not equal to the rest");
    // The other parties saw the true proofs, so the run must succeed for them.
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
      EXPECT_TRUE(outcomes[i].result.has_value()) << outcomes[i].result.error().display();
    }
  }
}

TEST(KeygenCore, RefusesAGroupKeyAtTheIdentity) {
  // The constant terms cancel: a0 = 1 at party 1 and −1 at party 2.
  async::Runtime rt(2);
  const auto results = run_core(rt, ids_1_to(2), 2, [](PartyId p) {
    // The sum is 1 + (−1) = 0, so the group key is 0·G, the identity, and every party must report
    // InvalidLagrangeSum.
    return p.value() == 1 ? Scalar::one() : -Scalar::one();
  });
  for (const auto& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<EcdsaKeygenLibError::InvalidLagrangeSum>()) << r.error().debug();
  }
}

TEST(KeygenCore, RefusesAThresholdOfZeroOrAboveThePartyCountBeforeSending) {
  async::Runtime rt(2);
  const auto ids = ids_1_to(3);
  // For n = 3, 0 lies below the valid range and 4 lies above it.
  for (const std::uint16_t t : {std::uint16_t{0}, std::uint16_t{4}}) {
    std::shared_ptr<InMemoryNetwork> network;
    const auto results = run_core(rt, ids, t, [](PartyId) { return Scalar::one(); }, &network);
    for (const auto& r : results) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), "The threshold Is bigger than the number of parties");
      EXPECT_EQ(r.error().debug(), "InvalidThreshold { threshold: NumberOfParties(" + std::to_string(t) +
                                       "), num_parties: NumberOfParties(3) }");
    }
    // A count of zero frames at every party shows the threshold is refused before any message is
    // sent.
    for (const PartyId id : ids) EXPECT_EQ(network->frames_delivered(id), 0u) << "t = " << t;
  }
}

// This path goes through run_fresh_keygen, whose error is boxed. Hence the dynamic_cast back to
// EcdsaKeygenLibError before checking the variant.
TEST(FreshKeygen, HandlerRefusesABadThresholdBeforeTheTagGeneration) {
  async::Runtime rt(2);
  for (const std::uint16_t t : {std::uint16_t{0}, std::uint16_t{3}}) {
    const auto results = run_fresh_keygen(rt, ids_1_to(2), t);
    for (const auto& r : results) {
      ASSERT_FALSE(r.has_value());
      const auto* e = dynamic_cast<const EcdsaKeygenLibError*>(r.error().get());
      ASSERT_NE(e, nullptr) << r.error()->debug();
      EXPECT_TRUE(e->is<EcdsaKeygenLibError::InvalidThreshold>());
    }
  }
}

// ---------------------------------------------------------------------------
// A cheating dealer

enum class Fault {
  None,           // the fixture itself is honest
  BadShare,       // f(3) + 1 sent to party 3
  BadProof,       // z + 1, committed as sent
  ProofForOther,  // a valid proof made under another party's id
  ProofOtherTag,  // a valid proof made under the "ECDSA Keygen" tag
  BadOpening,     // opens something other than what it committed to
};

// The runs using these ids have n = 3 and t = 2, so party 3 is the only target of a bad share.
constexpr PartyId kCheater = PartyId::unchecked(1);
constexpr PartyId kVictim = PartyId::unchecked(3);

// Party kCheater's side of the core, honest except for `fault`.
asio::awaitable<CoreResult> cheating_party(ProtocolExecutor root, std::uint16_t threshold, Fault fault) {
  // Follows the core step by step, with the same labels, so that only the chosen fault differs
  // from an honest run.
  ProtocolExecutor keygen = root.child(kKeygenLabel);
  const PartyId me = keygen.my_party_id();
  // The constant term 7 is arbitrary; the cheater's own output is never checked.
  const std::vector<Scalar> polynomial = keygen_polynomial(Scalar::from_u64(7), threshold, keygen.rng());
  for (const PartyId j : keygen.parties()) {
    if (j == me) continue;
    Scalar share = polynomial_eval_at(polynomial, j);
    // The fault is applied only to the share sent to kVictim. All other parties receive correct
    // evaluations.
    if (fault == Fault::BadShare && j == kVictim) share += Scalar::one();
    // A failed send is recorded but does not stop the coroutine, so the remaining rounds still
    // run.
    if (!keygen.send_to(j, share)) ADD_FAILURE() << "send failed";
  }
  // Waits for the others' shares and combines them with this party's own evaluation. The result is
  // the secret the proof below is made for.
  auto folded = co_await keygen_share_fold(keygen, polynomial_eval_at(polynomial, me));
  if (!folded) co_return std::unexpected(EcdsaKeygenLibError::CommunicationError{folded.error()});

  ProtocolExecutor proof_executor = keygen.child(kDlogProofLabel);
  const Scalar nonce = Scalar::random(proof_executor.rng());
  // ProofForOther makes the proof under id 2, while the proof is still sent as this party's.
  const PartyId prover = fault == Fault::ProofForOther ? PartyId::unchecked(2) : me;
  // ProofOtherTag uses the keygen tag instead of the proof executor's child tag, so the proof is
  // valid but bound to the wrong context.
  const UcTag proof_tag = fault == Fault::ProofOtherTag ? keygen.tag() : proof_executor.tag();
  DlogOpening opening = DlogOpening::from_proof(dlog_prove(*folded, nonce, proof_tag, prover));
  // BadProof alters the response before committing. The commitment then matches what is opened,
  // and only the proof check can fail.
  if (fault == Fault::BadProof) opening.response += Scalar::one();
  ProtocolExecutor commit_executor = proof_executor.child(kDlogCommitLabel);
  if (fault != Fault::BadOpening) {
    // exchange_dlog_openings commits and opens the same opening, as an honest party would.
    auto others = co_await exchange_dlog_openings(commit_executor, proof_executor.tag(), opening);
    if (!others) co_return std::unexpected(std::move(others.error()));
    // The default Point() is fine here because the test never inspects the cheater's result.
    co_return KeygenOutput(*folded, Point());
  }
  // BadOpening commits to the honest opening, then decommits an altered one, so the digest check
  // fails at the receivers.
  auto digests = co_await commit_round(commit_executor, opening);
  if (!digests) co_return std::unexpected(EcdsaKeygenLibError::CommunicationError{digests.error()});
  DlogOpening altered = opening;
  altered.response += Scalar::one();
  (void)co_await decommit_round(commit_executor, altered, *digests);
  co_return KeygenOutput(*folded, Point());
}

TEST(KeygenCore, HonestPartiesCatchACheatingDealer) {
  struct Case {
    Fault fault;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {Fault::None, "", ""},
      {Fault::BadShare, "One of the lagrange sums is not equal to the rest", "InvalidLagrangeSum"},
      {Fault::BadProof, "Invalid Committed ZkPoK: `Received an invalid proof`", "InvalidCommittedZKPoK(InvalidProof)"},
      {Fault::ProofForOther, "Invalid Committed ZkPoK: `Received an invalid proof`",
       "InvalidCommittedZKPoK(InvalidProof)"},
      {Fault::ProofOtherTag, "Invalid Committed ZkPoK: `Received an invalid proof`",
       "InvalidCommittedZKPoK(InvalidProof)"},
      {Fault::BadOpening, "Invalid Committed ZkPoK: `Invalid commitment: `Received an invalid commitment``",
       "InvalidCommittedZKPoK(InvalidCommitment(InvalidCommitment))"},
  };
  async::Runtime rt(2);
  const auto ids = ids_1_to(3);
  for (const Case& c : cases) {
    constexpr std::uint16_t t = 2;
    // Copied so the lambda can capture it by value.
    const Fault fault = c.fault;
    auto outcomes = run_session<CoreResult>(rt, ids, [fault](PartyId me, ProtocolExecutor root) {
      if (me == kCheater) return cheating_party(std::move(root), t, fault);
      // Honest parties take a0 = id, each running the unmodified core.
      return core_party(std::move(root), Scalar::from_u64(me.value()), t);
    });
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Only the honest parties' results are judged.
      if (ids[i] == kCheater) continue;
      const auto& r = outcomes[i].result;
      if (c.fault == Fault::None) {
        EXPECT_TRUE(r.has_value()) << r.error().debug();
        continue;
      }
      // For BadShare, party 2 also refuses, even though its own share was correct. Party 3's
      // public share, made from the bad share, no longer lies with the others on a degree-1
      // polynomial.
      ASSERT_FALSE(r.has_value()) << c.debug << " at party " << ids[i].value();
      EXPECT_EQ(r.error().display(), c.display);
      EXPECT_EQ(r.error().debug(), c.debug);
    }
  }
}

TEST(KeygenCore, AnOpeningThatDoesNotDecodeIsAReceiveFailure) {
  // Party 1 commits to an opening, then sends 10 bytes instead of 98.
  async::Runtime rt(2);
  const auto ids = ids_1_to(2);
  auto outcomes = run_session<CoreResult>(rt, ids, [](PartyId me, ProtocolExecutor root) -> asio::awaitable<CoreResult> {
    // The honest party uses a0 = 1 and t = 2 over two parties.
    if (me != kCheater) return core_party(std::move(root), Scalar::one(), 2);
    return [](ProtocolExecutor r) -> asio::awaitable<CoreResult> {
      ProtocolExecutor keygen = r.child(kKeygenLabel);
      if (!keygen.send_to(PartyId::unchecked(2), Scalar::one())) ADD_FAILURE();
      (void)co_await keygen_share_fold(keygen, Scalar::one());
      // Reaches the commit executor by the same child path as the core, so the honest party reads
      // this decommit at the expected place.
      ProtocolExecutor commit_executor = keygen.child(kDlogProofLabel).child(kDlogCommitLabel);
      const DlogOpening opening{mul_g(1), mul_g(2), Scalar::one()};
      (void)co_await commit_round(commit_executor, opening);
      // Ten zero bytes cannot decode as a 98-byte opening.
      if (!commit_executor.send_payload_to_all(crypto::Bytes(10, 0))) ADD_FAILURE();
      // The cheater's own result is ignored; only outcomes[1] is inspected.
      co_return std::unexpected(EcdsaKeygenLibError::InvalidLagrangeSum{});
    }(std::move(root));
  });
  const auto& r = outcomes[1].result;
  ASSERT_FALSE(r.has_value());
  const auto* zk = r.error().get_if<EcdsaKeygenLibError::InvalidCommittedZKPoK>();
  ASSERT_NE(zk, nullptr) << r.error().debug();
  const auto* inner = dynamic_cast<const ZkpokCommError*>(zk->error.get());
  ASSERT_NE(inner, nullptr);
  const auto* decommit = inner->get_if<ZkpokCommError::InvalidCommitment>();
  ASSERT_NE(decommit, nullptr);
  EXPECT_TRUE(decommit->error.is<DecommitError::ReceiveFailed>()) << decommit->error.debug();
  // The source chain runs from the keygen error, to the ZkpokCommError, to the DecommitError held
  // by value inside that error.
  EXPECT_EQ(r.error().source(), inner);
  EXPECT_EQ(inner->source(), &decommit->error);
}

TEST(KeygenCore, AShareThatIsNoScalarIsACommunicationError) {
  // Party 1 sends n itself (not below n) as its share.
  async::Runtime rt(2);
  const auto ids = ids_1_to(2);
  auto outcomes = run_session<CoreResult>(rt, ids, [](PartyId me, ProtocolExecutor root) -> asio::awaitable<CoreResult> {
    if (me != kCheater) return core_party(std::move(root), Scalar::one(), 2);
    return [](ProtocolExecutor r) -> asio::awaitable<CoreResult> {
      ProtocolExecutor keygen = r.child(kKeygenLabel);
      crypto::Bytes order = *crypto::hex_decode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
      // A raw payload goes around the Scalar encoder, so the receiver must reject it while
      // decoding.
      if (!keygen.send_payload_to(PartyId::unchecked(2), std::move(order))) ADD_FAILURE();
      co_return std::unexpected(EcdsaKeygenLibError::InvalidLagrangeSum{});
    }(std::move(root));
  });
  const auto& r = outcomes[1].result;
  ASSERT_FALSE(r.has_value());
  // A share that fails to decode is reported as CommunicationError, carrying the decoder's
  // "Invalid Scalar" text.
  EXPECT_TRUE(r.error().is<EcdsaKeygenLibError::CommunicationError>()) << r.error().debug();
  EXPECT_EQ(r.error().display(), "Communication Error: `Invalid Scalar`");
}

// ---------------------------------------------------------------------------
// The closing checks on their own: proofs and public shares as the proof step
// hands them over, with faults that one combination must not let through.

// Party ids[0] ("me") and the others' proofs for the shares f(j) of one
// polynomial of degree t − 1; each fault below spoils a copy.
struct OpeningsFixture {
  // ids[0] plays "me"; each other id has one proof in opened.
  std::vector<PartyId> ids;
  std::uint16_t threshold = 0;
  Scalar secret;
  std::vector<Scalar> shares;  // f(j), in id order
  Point own_share;
  OpenedDlogProofs opened;

  OpeningsFixture(std::uint16_t t, std::vector<PartyId> party_ids) : ids(std::move(party_ids)), threshold(t) {
    // The seed comes from t and n alone, so each size always gets the same polynomial and shares.
    crypto::ChaCha8Rng rng(crypto::ByteArray<32>{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(ids.size())});
    const std::vector<Scalar> f = keygen_polynomial(Scalar::random(rng), t, rng);
    // f[0] is the constant term, and secret·G is the group key a consistent set must yield.
    secret = f[0];
    opened.tag = counting_tag();
    for (const PartyId j : ids) shares.push_back(polynomial_eval_at(f, j));
    own_share = Point::base_mul(shares[0]);
    // Proof k−1 belongs to ids[k]; ids[0] has its share as own_share instead of a proof.
    for (std::size_t k = 1; k < ids.size(); ++k) {
      opened.provers.push_back(ids[k]);
      opened.proofs.push_back(prove(k, shares[k]));
    }
  }
  // A valid proof by ids[k] for secret·G.
  DlogProof prove(std::size_t k, const Scalar& secret_of_k) const {
    // Nonce 1000 + k is fixed so that each fixture is reproducible.
    return dlog_prove(secret_of_k, Scalar::from_u64(1000 + k), opened.tag, ids[k]);
  }
  // ids[k]'s public share moved off the polynomial by delta·G, with a valid
  // proof for the moved share (the prover knows its logarithm).
  void move_share(std::size_t k, const Scalar& delta) { opened.proofs[k - 1] = prove(k, shares[k] + delta); }
  std::expected<Point, EcdsaKeygenLibError> check() const {
    // Calls check_keygen_openings with ids[0] as the checking party and own_share as its public
    // share.
    return check_keygen_openings(opened, ids, threshold, ids[0], own_share);
  }
};

TEST(KeygenChecks, AcceptConsistentProvenSharesAndGiveTheGroupKey) {
  struct Case {
    std::uint16_t t;
    std::vector<PartyId> ids;
  };
  const Case cases[] = {
      {1, ids_1_to(1)},
      {1, ids_1_to(3)},
      {2, ids_1_to(3)},
      {3, ids_1_to(3)},
      {3, ids_1_to(5)},
      {4, {PartyId::unchecked(2), PartyId::unchecked(7), PartyId::unchecked(9), PartyId::unchecked(300),
           PartyId::unchecked(301), PartyId::unchecked(65535)}},
      {16, ids_1_to(31)},
      {9, {PartyId::unchecked(3),   PartyId::unchecked(4),   PartyId::unchecked(10),   PartyId::unchecked(11),
           PartyId::unchecked(12),  PartyId::unchecked(50),  PartyId::unchecked(51),   PartyId::unchecked(400),
           PartyId::unchecked(401), PartyId::unchecked(999), PartyId::unchecked(1000), PartyId::unchecked(1001),
           PartyId::unchecked(5000), PartyId::unchecked(5001), PartyId::unchecked(60000), PartyId::unchecked(65000),
           PartyId::unchecked(65001), PartyId::unchecked(65002), PartyId::unchecked(65003), PartyId::unchecked(65535)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.t << " of " << c.ids.size());
    const OpeningsFixture f(c.t, c.ids);
    const auto key = f.check();
    ASSERT_TRUE(key.has_value()) << key.error().debug();
    EXPECT_TRUE(*key == Point::base_mul(f.secret));
    // The one combination alone holds too (not only the separate checks).
    if (c.t < c.ids.size()) {
      EXPECT_TRUE(keygen_checks_pass_together(f.opened, f.ids, f.threshold, f.ids[0], f.own_share));
    }
  }
}

TEST(KeygenChecks, RefuseFalseProofsAndInconsistentSharesWithTheSeparateChecksErrors) {
  const std::string proof_error = "InvalidCommittedZKPoK(InvalidProof)";
  const std::string lagrange_error = "InvalidLagrangeSum";
  struct Case {
    const char* what;
    void (*spoil)(OpeningsFixture&);
    // True for faults that change only the share values. With t = n, any n points fit some
    // polynomial of degree n−1.
    bool needs_redundancy;  // a share fault that only t < n can see
    std::string debug;
  };
  const Case cases[] = {
      {"a response off by one", [](OpeningsFixture& f) { f.opened.proofs[0].response += Scalar::one(); }, false,
       proof_error},
      // z + 1 and z − 1 put +G and −G into a plain sum.
      {"two false proofs that cancel without weights",
       [](OpeningsFixture& f) {
         // One proof's response is raised by one and the other's is lowered by one.
         f.opened.proofs.front().response += Scalar::one();
         f.opened.proofs.back().response -= Scalar::one();
       },
       false, proof_error},
      {"a public share moved without a new proof",
       [](OpeningsFixture& f) { f.opened.proofs[0].public_share += Point::generator(); }, false, proof_error},
      {"a proof made under another prover's id",
       [](OpeningsFixture& f) {
         // A valid proof of ids[1]'s share, but made under ids[0]'s id, so it fails for prover
         // ids[1].
         f.opened.proofs[0] = dlog_prove(f.shares[1], Scalar::from_u64(5), f.opened.tag, f.ids[0]);
       },
       false, proof_error},
      {"a proven share off the polynomial", [](OpeningsFixture& f) { f.move_share(1, Scalar::one()); }, true,
       lagrange_error},
      // +G and −G on two shares: a sum with equal weights would not see them.
      {"two proven shares moved by +G and -G",
       [](OpeningsFixture& f) {
         // +G at ids[1] and −G at the last id: their unweighted sum is unchanged, but the
         // Lagrange-weighted one is not.
         f.move_share(1, Scalar::one());
         f.move_share(f.ids.size() - 1, -Scalar::one());
       },
       true, lagrange_error},
      {"the own share off the polynomial", [](OpeningsFixture& f) { f.own_share += Point::generator(); }, true,
       lagrange_error},
      // Both faults: the proofs are judged first, as by the separate checks.
      {"a false proof and a share off the polynomial",
       [](OpeningsFixture& f) {
         f.move_share(1, Scalar::one());
         f.opened.proofs.back().response += Scalar::one();
       },
       false, proof_error},
  };
  struct Size {
    std::uint16_t t;
    std::uint16_t n;
  };
  for (const Case& c : cases) {
    // Small sessions check apart, the larger ones (8 of 20 on) in one
    // combination.
    for (const Size size : {Size{1, 3}, Size{2, 3}, Size{3, 3}, Size{3, 5}, Size{8, 20}, Size{12, 20}, Size{16, 31}}) {
      // Skips sessions where t equals n, since share faults cannot be seen there.
      if (c.needs_redundancy && size.t == size.n) continue;
      SCOPED_TRACE(::testing::Message() << c.what << ", " << size.t << " of " << size.n);
      OpeningsFixture f(size.t, ids_1_to(size.n));
      c.spoil(f);
      const auto key = f.check();
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().debug(), c.debug);
      // The combined check is only called with t < n, as in the acceptance test.
      if (size.t < size.n) {
        EXPECT_FALSE(keygen_checks_pass_together(f.opened, f.ids, f.threshold, f.ids[0], f.own_share));
      }
    }
  }
}

// The fault cases above run both ways.
TEST(KeygenChecks, SizesCoverBothWays) {
  // check_window_by_window(5, 3) is true and the three larger sizes are false, so the size list
  // above exercises both the separate checks and the one combination.
  EXPECT_TRUE(check_window_by_window(5, 3));
  EXPECT_FALSE(check_window_by_window(20, 8));
  EXPECT_FALSE(check_window_by_window(20, 12));
  EXPECT_FALSE(check_window_by_window(20, 9));
}

TEST(KeygenChecks, AThresholdAboveTheIdsIsAnInconsistentSumAndMissingProofsPanic) {
  const OpeningsFixture f(3, ids_1_to(3));
  const std::vector<PartyId> two = ids_1_to(2);
  OpenedDlogProofs one_proof = f.opened;
  one_proof.provers.pop_back();
  one_proof.proofs.pop_back();
  // Threshold 3 over two ids cannot be consistent, so the result is InvalidLagrangeSum.
  EXPECT_EQ(check_keygen_openings(one_proof, two, 3, f.ids[0], f.own_share).error().debug(), "InvalidLagrangeSum");
  // Threshold 0 is refused with the same text as the core's threshold check.
  EXPECT_EQ(check_keygen_openings(f.opened, f.ids, 0, f.ids[0], f.own_share).error().display(),
            "The threshold Is bigger than the number of parties");
  // A session id without a proof is a bug of the caller, both ways.
  EXPECT_THROW((void)check_keygen_openings(one_proof, f.ids, 2, f.ids[0], f.own_share), Panic);
  // The same missing proof at 8 of 20, on the path that checks in one combination, must also throw
  // Panic.
  OpeningsFixture large(8, ids_1_to(20));
  large.opened.provers.pop_back();
  large.opened.proofs.pop_back();
  EXPECT_THROW((void)large.check(), Panic);
}

}  // namespace keygen_test
}  // namespace velto::ecdsa::testing
