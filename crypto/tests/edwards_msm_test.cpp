/*
 * Tests multi-scalar multiplication in the edwards module, and its point encodings, against
 * EdPoint and RistrettoPoint arithmetic. Each check first builds a reference as a plain sum of
 * single products. It then compares that reference, as 32-byte encodings, with the public
 * multi_mul entry points and with each listed method run on ExtPoint values decoded from the same
 * points. Random sizes run on both sides of kPippengerFrom. Edge cases cover cancellation,
 * identity terms and window boundaries. The encoding tests round-trip Ed25519 and ristretto255
 * bytes, including points shifted by 4-torsion.
 */
#include "crypto/edwards_msm.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/error.hpp"
#include "crypto/ristretto255.hpp"
#include "crypto/ristretto_msm.hpp"
#include "crypto/tests/curve_test_util.hpp"

namespace velto::crypto {
namespace edwards_msm_test {

using edwards::ExtPoint;
using edwards::MsmMethod;

using curve_test::read_cases;

// Fixes the width at 32 so call sites pass only the text of an encoding.
ByteArray<32> arr32(std::string_view s) { return curve_test::arr<32>(s); }

// Seeded deterministically, so every run draws the same scalars and points. Each test builds its
// own instance, so draws in one test never shift the inputs of another.
struct TestRng {
  std::mt19937_64 eng{0xed25519};
  void fill_bytes(MutByteSpan out) {
    // Each 64-bit engine output is cut to its low byte.
    for (auto& b : out) b = static_cast<std::uint8_t>(eng());
  }
};

// Every MSM check runs each method listed here on the same inputs.
constexpr MsmMethod kMethods[] = {MsmMethod::straus, MsmMethod::pippenger};

// The oracle: one libsodium multiplication per term, added up.
EdPoint sum_of_products(std::span<const EdScalar> ks, std::span<const EdPoint> ps) {
  // Starts default-constructed. With zero terms the loop does nothing, and this value is the
  // expected result for an empty sum.
  EdPoint acc;
  // ks and ps must have equal length: ps is indexed by positions taken from ks.
  for (std::size_t i = 0; i < ks.size(); ++i) acc += ps[i] * ks[i];
  return acc;
}

RistrettoPoint sum_of_products(std::span<const EdScalar> ks, std::span<const RistrettoPoint> ps) {
  RistrettoPoint acc;
  for (std::size_t i = 0; i < ks.size(); ++i) acc += ps[i] * ks[i];
  return acc;
}

// Both methods directly and the public entry point, against the oracle.
void expect_ed_msm(std::span<const EdScalar> ks, std::span<const EdPoint> ps) {
  // Points are compared by encoding, so two internal representations of one point still match.
  const ByteArray<32> expected = sum_of_products(ks, ps).to_bytes();
  EXPECT_EQ(EdPoint::multi_mul(ks, ps).to_bytes(), expected);
  std::vector<ExtPoint> ext;
  // The trusted decoder gets only bytes produced by a valid EdPoint. Bytes that are not on the
  // curve make it panic, as a later test checks.
  for (const EdPoint& p : ps) ext.push_back(edwards::from_ed25519_trusted(p.to_bytes()));
  for (const MsmMethod m : kMethods) {
    SCOPED_TRACE(m == MsmMethod::straus ? "straus" : "pippenger");
    EXPECT_EQ(edwards::to_ed25519(edwards::multi_mul(m, ks, ext)), expected);
  }
}

void expect_ristretto_msm(std::span<const EdScalar> ks, std::span<const RistrettoPoint> ps) {
  const ByteArray<32> expected = sum_of_products(ks, ps).to_bytes();
  EXPECT_EQ(ristretto_multi_mul_public(ks, ps).to_bytes(), expected);
  std::vector<ExtPoint> ext;
  for (const RistrettoPoint& p : ps) {
    // from_ristretto returns an optional. ASSERT_TRUE leaves this helper on a failed decode, so *e
    // is never read when it is empty.
    const auto e = edwards::from_ristretto(p.to_bytes());
    ASSERT_TRUE(e.has_value());
    ext.push_back(*e);
  }
  for (const MsmMethod m : kMethods) {
    SCOPED_TRACE(m == MsmMethod::straus ? "straus" : "pippenger");
    EXPECT_EQ(edwards::to_ristretto(edwards::multi_mul(m, ks, ext)), expected);
  }
}

// ---- Sums against one product at a time ----------------------------------------

TEST(EdwardsMultiMul, RandomSumsEqualTheSumOfProducts) {
  TestRng rng;
  std::vector<std::size_t> sizes;
  // Every count from 0 to 70 runs, covering the empty sum, a single term and many small sizes.
  for (std::size_t n = 0; n <= 70; ++n) sizes.push_back(n);
  // These two sizes sit one on each side of kPippengerFrom; 300 lies well beyond it.
  sizes.push_back(edwards::kPippengerFrom - 1);
  sizes.push_back(edwards::kPippengerFrom);
  sizes.push_back(300);
  for (const std::size_t n : sizes) {
    SCOPED_TRACE(n);
    std::vector<EdScalar> ks;
    std::vector<EdPoint> ed;
    std::vector<RistrettoPoint> rist;
    for (std::size_t i = 0; i < n; ++i) {
      ks.push_back(EdScalar::random(rng));
      // The points are base multiples of fresh random scalars, and those scalars are drawn
      // separately from the coefficients in ks.
      ed.push_back(EdPoint::base_mul(EdScalar::random(rng)));
      ByteArray<64> wide;
      // 64 random bytes pass through from_uniform_bytes to give an arbitrary ristretto255 element.
      rng.fill_bytes(wide);
      rist.push_back(RistrettoPoint::from_uniform_bytes(wide));
    }
    expect_ed_msm(ks, ed);
    expect_ristretto_msm(ks, rist);
  }
}

// Scalars and points where digit recodings and the formulas have edges:
// each case names its terms by index into a small fixture.
TEST(EdwardsMultiMul, EdgeCasesEqualTheSumOfProducts) {
  TestRng rng;
  const EdScalar a = EdScalar::random(rng);
  const EdScalar b = EdScalar::random(rng);
  // Negating one gives l − 1, the largest reduced scalar.
  const EdScalar l_minus_1 = -EdScalar::one();
  // 2^252 + ..., the largest digits of every window.
  const EdScalar top = l_minus_1 - EdScalar::from_u64(0x7fffffff);
  const EdScalar scalars[] = {EdScalar::zero(),         EdScalar::one(),        l_minus_1,
                              a,                        b,                      -a,
                              EdScalar::from_u64(15),   EdScalar::from_u64(16), EdScalar::from_u64(31),
                              EdScalar::from_u64(32),   top,                    a + b};
  // These names are indices into scalars, so their order must match that array entry for entry.
  enum : std::size_t { k0, k1, kLm1, kA, kB, kNegA, k15, k16, k31, k32, kTop, kAB };

  const EdPoint ep = EdPoint::base_mul(EdScalar::random(rng));
  const EdPoint eq = EdPoint::base_mul(EdScalar::random(rng));
  // The identity, P, −P, an unrelated Q and the base point. kId, kP, kNegP, kQ and kBase index
  // both point arrays in this order.
  const EdPoint ed_points[] = {EdPoint::identity(), ep, -ep, eq, EdPoint::base()};
  const RistrettoPoint rp = RistrettoPoint::base_mul(EdScalar::random(rng));
  const RistrettoPoint rq = RistrettoPoint::base_mul(EdScalar::random(rng));
  const RistrettoPoint rist_points[] = {RistrettoPoint::identity(), rp, -rp, rq, RistrettoPoint::base()};
  enum : std::size_t { kId, kP, kNegP, kQ, kBase };

  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> terms;  // (scalar, point)
    bool identity;                                            // whether the sum is the identity
  };
  // Cancelling cases are worked sums. (l − 1)·P + 1·P = l·P is the identity, and a·P + b·P + (a +
  // b)·(−P) = 0.
  const Case cases[] = {
      {"zero scalars", {{k0, kP}, {k0, kQ}}, true},
      {"identity points", {{kA, kId}, {kB, kId}}, true},
      {"identity among points", {{kA, kId}, {kB, kP}}, false},
      {"scalar one", {{k1, kP}}, false},
      {"scalar l - 1", {{kLm1, kP}, {k1, kQ}}, false},
      {"l - 1 and one cancel", {{kLm1, kP}, {k1, kP}}, true},
      {"P and -P cancel", {{kA, kP}, {kA, kNegP}}, true},
      {"a and -a cancel", {{kA, kQ}, {kNegA, kQ}}, true},
      {"repeated point", {{kA, kP}, {kB, kP}, {kAB, kNegP}}, true},
      {"repeated point, not cancelling", {{kA, kP}, {kB, kP}, {kA, kP}}, false},
      {"window edges", {{k15, kP}, {k16, kQ}, {k31, kBase}, {k32, kNegP}}, false},
      {"top digits", {{kTop, kP}, {kTop, kBase}, {kLm1, kQ}}, false},
      {"only zero and one", {{k0, kP}, {k1, kBase}, {k0, kQ}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EdScalar> ks;
    std::vector<EdPoint> ed;
    std::vector<RistrettoPoint> rist;
    for (const auto& [k, p] : c.terms) {
      ks.push_back(scalars[k]);
      ed.push_back(ed_points[p]);
      rist.push_back(rist_points[p]);
    }
    // The identity flag is checked directly as well, so an oracle that failed to cancel in the
    // same way as the code under test is still caught.
    EXPECT_EQ(EdPoint::multi_mul(ks, ed).is_identity(), c.identity);
    EXPECT_EQ(ristretto_multi_mul_public(ks, rist).is_identity(), c.identity);
    expect_ed_msm(ks, ed);
    expect_ristretto_msm(ks, rist);
  }
}

TEST(EdwardsMultiMul, MismatchedLengthsPanic) {
  // Two scalars against three points: each method must throw velto::Panic rather than read past
  // the shorter span.
  const std::vector<EdScalar> ks(2);
  const std::vector<ExtPoint> ext(3, edwards::identity());
  const std::vector<RistrettoPoint> rist(3);
  for (const MsmMethod m : kMethods) EXPECT_THROW((void)edwards::multi_mul(m, ks, ext), velto::Panic);
  EXPECT_THROW((void)ristretto_multi_mul_public(ks, rist), velto::Panic);
}

// ---- Encodings ----------------------------------------------------------------------

TEST(EdwardsEncoding, Ed25519RoundTripsEveryValidPoint) {
  // Each row is split into fields: field 0 is the validity label, field 1 the hex encoding, and
  // field 2 a reason used in the trace and by the next test.
  for (const auto& c : read_cases("ed25519_decode.txt")) {
    if (c[0] != "valid") continue;
    SCOPED_TRACE(c[1] + " " + c[2]);
    const ByteArray<32> enc = arr32(c[1]);
    const ExtPoint p = edwards::from_ed25519_trusted(enc);
    // The round trip must reproduce the exact input bytes, not merely an equal point.
    EXPECT_EQ(edwards::to_ed25519(p), enc);
    // Doubling and negation agree with libsodium's arithmetic.
    const EdPoint q = EdPoint::from_bytes(enc).value();
    EXPECT_EQ(edwards::to_ed25519(edwards::dbl(p)), (q + q).to_bytes());
    EXPECT_EQ(edwards::to_ed25519(edwards::neg(p)), (-q).to_bytes());
    // The base point enters through its own encoding, so add is checked on two points that both
    // came from the trusted decoder.
    EXPECT_EQ(edwards::to_ed25519(edwards::add(p, edwards::from_ed25519_trusted(EdPoint::base().to_bytes()))),
              (q + EdPoint::base()).to_bytes());
  }
}

TEST(EdwardsEncoding, Ed25519EncodingWithoutAPointPanics) {
  // Only EdPoint's checked bytes may reach the trusted decoding.
  std::size_t seen = 0;
  for (const auto& c : read_cases("ed25519_decode.txt")) {
    if (c[2] != "not_on_curve") continue;
    ++seen;
    EXPECT_THROW((void)edwards::from_ed25519_trusted(arr32(c[1])), velto::Panic) << c[1];
  }
  // Makes sure the vector file held at least one off-curve row, so an empty filter cannot pass the
  // test.
  EXPECT_GT(seen, 0u);
}

TEST(EdwardsEncoding, RistrettoRfc9496Vectors) {
  const ExtPoint base = edwards::from_ristretto(RistrettoPoint::base().to_bytes()).value();
  // acc walks 0·B, 1·B, 2·B and so on. Rows marked multiple must come in this order, starting from
  // the identity.
  ExtPoint acc = edwards::identity();
  std::size_t multiples = 0;
  std::size_t invalid = 0;
  for (const auto& c : read_cases("ristretto255_rfc9496.txt")) {
    if (c[0] == "multiple") {
      SCOPED_TRACE(c[1]);
      ++multiples;
      const ByteArray<32> enc = arr32(c[2]);
      EXPECT_EQ(edwards::to_ristretto(acc), enc);
      const auto decoded = edwards::from_ristretto(enc);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(edwards::to_ristretto(*decoded), enc);
      // acc advances only after the row is checked, so row k is compared with k·B.
      acc = edwards::add(acc, base);
    } else {
      // Any label other than multiple or invalid stops the test.
      ASSERT_EQ(c[0], "invalid");
      ++invalid;
      EXPECT_FALSE(edwards::from_ristretto(arr32(c[1])).has_value()) << c[1] << " " << c[2];
    }
  }
  // Exactly 16 consecutive multiples are expected in the file.
  EXPECT_EQ(multiples, 16u);
  EXPECT_GT(invalid, 0u);
}

// Points of one ristretto255 element differ by 4-torsion; all encode alike.
TEST(EdwardsEncoding, RistrettoEncodingIgnoresFourTorsion) {
  TestRng rng;
  const fe25519::Fe one = fe25519::fe_one();
  const fe25519::Fe zero = fe25519::fe_zero();
  // (0, -1) of order 2 and (sqrt(-1), 0) of order 4.
  const ExtPoint order2{zero, fe25519::fe_neg(one), one, zero};
  const fe25519::Fe i = fe25519::fe_from_bytes(
      arr32("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b").data());
  const ExtPoint order4{i, zero, one, zero};
  for (int round = 0; round < 8; ++round) {
    ByteArray<64> wide;
    rng.fill_bytes(wide);
    const ByteArray<32> enc = RistrettoPoint::from_uniform_bytes(wide).to_bytes();
    const ExtPoint p = edwards::from_ristretto(enc).value();
    // The three non-identity elements of the 4-torsion group.
    for (const ExtPoint& t : {order2, order4, edwards::neg(order4)}) {
      const ExtPoint shifted = edwards::add(p, t);
      // The shifted point must differ as an Edwards point, so the test cannot pass if add leaves p
      // unchanged.
      EXPECT_FALSE(edwards::equal(shifted, p));
      EXPECT_EQ(edwards::to_ristretto(shifted), enc);
    }
  }
}

}  // namespace edwards_msm_test
}  // namespace velto::crypto
