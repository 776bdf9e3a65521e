#include "velto-ecdsa/dlog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/chacha.hpp"
#include "crypto/codec.hpp"
#include "crypto/error.hpp"

namespace velto::ecdsa {
namespace dlog_test {

using crypto::ByteArray;
using crypto::Point;
using crypto::Scalar;

Point point_hex(const std::string& s) {
  const auto b = crypto::hex_decode(s);
  std::optional<Point> p = b ? Point::from_compressed(*b) : std::nullopt;
  if (!p) ADD_FAILURE() << "bad point in test data: " << s;
  return p ? *p : Point();
}

// dlog_challenge.txt: challenges computed with PyPI's blake3 and Python
// integers, including the identity as R and as X and the largest id.
TEST(DlogChallenge, MatchesIndependentComputation) {
  std::ifstream in(VELTO_TESTDATA_DIR "/dlog_challenge.txt");
  ASSERT_TRUE(in);
  int rows = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ++rows;
    std::istringstream row(line);
    std::string tag_hex, r, x, expected;
    unsigned id = 0;
    row >> tag_hex >> id >> r >> x >> expected;
    SCOPED_TRACE(line);
    ByteArray<32> tag{};
    ASSERT_TRUE(crypto::hex_decode_into(tag_hex, tag));
    const Scalar c = dlog_challenge(UcTag(tag), PartyId::unchecked(static_cast<std::uint16_t>(id)), point_hex(r),
                                    point_hex(x));
    EXPECT_EQ(crypto::hex_encode(c.to_bytes()), expected);
  }
  EXPECT_EQ(rows, 8);
}

struct Fixture {
  Scalar secret;
  UcTag tag;
  PartyId prover = PartyId::unchecked(2);
  DlogProof proof;
};

Fixture make_fixture(crypto::ChaCha8Rng& rng) {
  Fixture f;
  f.secret = Scalar::random(rng);
  ByteArray<32> tag;
  rng.fill_bytes(tag);
  f.tag = UcTag(tag);
  f.proof = dlog_prove(f.secret, Scalar::random(rng), f.tag, f.prover);
  return f;
}

TEST(DlogProof, AcceptsAnHonestProof) {
  crypto::ChaCha8Rng rng(ByteArray<32>{11});
  for (int i = 0; i < 8; ++i) {
    const Fixture f = make_fixture(rng);
    EXPECT_EQ(f.proof.public_share, Point::base_mul(f.secret));
    EXPECT_TRUE(dlog_proof_verify(f.proof, f.tag, f.prover));
  }
  // Built by hand from the equations: R = k·G, z = k + c·x.
  const Scalar x = Scalar::random(rng), k = Scalar::random(rng);
  const UcTag tag(ByteArray<32>{1, 2, 3});
  const PartyId id = PartyId::unchecked(65535);
  DlogProof manual{Scalar(), Point::base_mul(k), Point::base_mul(x)};
  manual.response = k + dlog_challenge(tag, id, manual.commitment, manual.public_share) * x;
  EXPECT_TRUE(dlog_proof_verify(manual, tag, id));
}

TEST(DlogProof, RefusesAnyChangedPart) {
  crypto::ChaCha8Rng rng(ByteArray<32>{12});
  const Fixture f = make_fixture(rng);
  ByteArray<32> other_tag = f.tag.bytes();
  other_tag[31] ^= 1;

  struct Case {
    const char* what;
    DlogProof proof;
    UcTag tag;
    PartyId prover;
  };
  DlogProof z = f.proof, r = f.proof, x = f.proof, swapped = f.proof, zero = f.proof;
  z.response += Scalar::one();
  r.commitment += Point::generator();
  x.public_share += Point::generator();
  std::swap(swapped.commitment, swapped.public_share);
  zero.response = Scalar::zero();
  zero.commitment = Point::identity();
  zero.public_share = Point::identity();
  const Case cases[] = {
      {"response", z, f.tag, f.prover},
      {"commitment", r, f.tag, f.prover},
      {"public share", x, f.tag, f.prover},
      {"R and X swapped", swapped, f.tag, f.prover},
      {"another prover's id", f.proof, f.tag, PartyId::unchecked(3)},
      {"another session tag", f.proof, UcTag(other_tag), f.prover},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(dlog_proof_verify(c.proof, c.tag, c.prover));
  }
  // The all-identity record satisfies the equation (0·G = O + c·O): the check
  // is about knowledge of log X, and log O = 0 is known to everyone.
  EXPECT_TRUE(dlog_proof_verify(zero, f.tag, f.prover));
}


// n honest proofs under one tag, by provers 1..n.
struct ProofSet {
  UcTag tag;
  std::vector<DlogProof> proofs;
  std::vector<PartyId> provers;
};

ProofSet honest_set(crypto::ChaCha8Rng& rng, std::size_t n, ChallengeOrder order = ChallengeOrder::CommitmentFirst) {
  ProofSet s;
  ByteArray<32> tag;
  rng.fill_bytes(tag);
  s.tag = UcTag(tag);
  for (std::size_t i = 0; i < n; ++i) {
    const PartyId id = PartyId::unchecked(static_cast<std::uint16_t>(i + 1));
    s.proofs.push_back(dlog_prove(Scalar::random(rng), Scalar::random(rng), s.tag, id, order));
    s.provers.push_back(id);
  }
  return s;
}

TEST(DlogProofBatch, AcceptsHonestSets) {
  crypto::ChaCha8Rng rng(ByteArray<32>{21});
  for (const std::size_t n : {0u, 1u, 2u, 4u, 30u}) {
    SCOPED_TRACE(testing::Message() << n << " proofs");
    const ProofSet s = honest_set(rng, n);
    EXPECT_TRUE(dlog_proofs_verify_batch(s.proofs, s.provers, s.tag));
  }
  // The all-identity record holds on its own, so also within a set.
  ProofSet s = honest_set(rng, 3);
  s.proofs[1] = DlogProof{Scalar::zero(), Point::identity(), Point::identity()};
  EXPECT_TRUE(dlog_proofs_verify_batch(s.proofs, s.provers, s.tag));
  // Version 1.1.0 proofs hash X first: they hold in their own order only.
  const ProofSet legacy = honest_set(rng, 4, ChallengeOrder::PublicShareFirst);
  EXPECT_TRUE(dlog_proofs_verify_batch(legacy.proofs, legacy.provers, legacy.tag, ChallengeOrder::PublicShareFirst));
  EXPECT_FALSE(dlog_proofs_verify_batch(legacy.proofs, legacy.provers, legacy.tag, ChallengeOrder::CommitmentFirst));
}

// One false proof anywhere in the set (first, middle, last) spoils it.
TEST(DlogProofBatch, RefusesASetWithOneFalseProof) {
  crypto::ChaCha8Rng rng(ByteArray<32>{22});
  struct Case {
    const char* what;
    void (*spoil)(ProofSet&, std::size_t);
  };
  const Case cases[] = {
      {"response", [](ProofSet& s, std::size_t i) { s.proofs[i].response += Scalar::one(); }},
      {"commitment", [](ProofSet& s, std::size_t i) { s.proofs[i].commitment += Point::generator(); }},
      {"public share", [](ProofSet& s, std::size_t i) { s.proofs[i].public_share += Point::generator(); }},
      {"R and X swapped",
       [](ProofSet& s, std::size_t i) { std::swap(s.proofs[i].commitment, s.proofs[i].public_share); }},
      {"another prover's id", [](ProofSet& s, std::size_t i) { s.provers[i] = PartyId::unchecked(999); }},
      {"identity commitment", [](ProofSet& s, std::size_t i) { s.proofs[i].commitment = Point::identity(); }},
  };
  for (const Case& c : cases) {
    for (const std::size_t at : {0u, 2u, 4u}) {
      SCOPED_TRACE(testing::Message() << c.what << " at " << at);
      ProofSet s = honest_set(rng, 5);
      c.spoil(s, at);
      EXPECT_FALSE(dlog_proofs_verify_batch(s.proofs, s.provers, s.tag));
    }
  }
  // A set checked under another session tag.
  const ProofSet s = honest_set(rng, 3);
  ByteArray<32> other = s.tag.bytes();
  other[0] ^= 1;
  EXPECT_FALSE(dlog_proofs_verify_batch(s.proofs, s.provers, UcTag(other)));
}

// Two false proofs whose errors cancel in a plain sum (z + 1 and z − 1 put
// +G and −G into it): only distinct random weights catch them.
TEST(DlogProofBatch, RefusesFalseProofsThatCancelWithoutWeights) {
  crypto::ChaCha8Rng rng(ByteArray<32>{23});
  for (int round = 0; round < 4; ++round) {
    ProofSet s = honest_set(rng, 4);
    s.proofs[1].response += Scalar::one();
    s.proofs[3].response -= Scalar::one();
    EXPECT_FALSE(dlog_proofs_verify_batch(s.proofs, s.provers, s.tag));
  }
  const ProofSet s = honest_set(rng, 2);
  EXPECT_THROW((void)dlog_proofs_verify_batch(s.proofs, std::span(s.provers).first(1), s.tag), Panic);
}

}  // namespace dlog_test
}  // namespace velto::ecdsa
