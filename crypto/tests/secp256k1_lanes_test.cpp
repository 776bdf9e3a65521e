// The secp256k1 field in AVX-512 IFMA lanes against the scalar field Fe (which
// secp256k1_msm_test holds against big integers), and the lane sum's
// fall-back when an addition inside a lane meets equal or opposite points.
// The sums themselves are checked with the other algorithms in
// secp256k1_msm_test. Skipped on machines without IFMA.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "crypto/secp256k1_lanes.hpp"
#include "crypto/secp256k1_msm.hpp"

namespace velto::crypto {
namespace secp256k1_lanes_test {

namespace vt = secp256k1_vartime;
namespace ln = secp256k1_lanes;
using ln::kLanes;
using Limbs = std::array<std::uint64_t, 5>;

constexpr std::uint64_t kM52 = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kM48 = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kP0 = 0xFFFFEFFFFFC2FULL;
// The largest top limb of the carried form.
constexpr std::uint64_t kTop = kM48 + (1U << 8);

// Inputs in the lanes' carried form (limbs 0..3 below 2^52, limb 4 below
// 2^48 + 2^8), which is also a valid loose Fe: values around 0, p and 2^256,
// every limb at its bound, and random ones.
std::vector<Limbs> lane_inputs() {
  std::vector<Limbs> v = {
      {0, 0, 0, 0, 0},
      {1, 0, 0, 0, 0},
      {kP0 - 1, kM52, kM52, kM52, kM48},      // p − 1
      {kP0, kM52, kM52, kM52, kM48},          // p
      {kP0 + 1, kM52, kM52, kM52, kM48},      // p + 1
      {kM52, kM52, kM52, kM52, kM48},         // 2^256 − 1
      {0, 0, 0, 0, kM48 + 1},                 // 2^256
      {kM52, kM52, kM52, kM52, kTop},         // every limb at its bound
      {kM52, 0, kM52, 0, kTop},
      {0, 0, 0, 0, kTop},
      {0x1000003D0ULL, 0, 0, 0, 0},           // 2^256 − p − 1
      {kM52, kM52, 0, 0, 0},
  };
  std::mt19937_64 g(21);
  for (int i = 0; i < 13; ++i) {
    v.push_back({g() & kM52, g() & kM52, g() & kM52, g() & kM52, g() % (kTop + 1)});
  }
  return v;
}

vt::Fe fe_of(const Limbs& l) { return vt::Fe{l}; }

// Lane l holds in[(first + l) mod size].
ln::FeLanes lanes_of(const std::vector<Limbs>& in, std::size_t first) {
  ln::FeLanes out;
  for (std::size_t l = 0; l < kLanes; ++l) {
    for (std::size_t i = 0; i < 5; ++i) out.v[i][l] = in[(first + l) % in.size()][i];
  }
  return out;
}

// Every lane equals the scalar result and is in the carried form the
// multipliers need.
void expect_lanes(const ln::FeLanes& got, const std::array<vt::Fe, kLanes>& want, const std::string& what) {
  const std::array<vt::Fe, kLanes> fes = vt::from_lanes(got);
  for (std::size_t l = 0; l < kLanes; ++l) {
    SCOPED_TRACE(what + ", lane " + std::to_string(l));
    EXPECT_EQ(fes[l].normalized().n, want[l].normalized().n);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_LE(got.v[i][l], kM52) << "limb " << i;
    EXPECT_LE(got.v[4][l], kTop);
  }
}

struct BinaryOp {
  const char* name;
  void (*lanes)(const ln::FeLanes&, const ln::FeLanes&, ln::FeLanes&);
  vt::Fe (*scalar)(const vt::Fe&, const vt::Fe&);
};

void PrintTo(const BinaryOp& op, std::ostream* os) { *os << op.name; }

const BinaryOp kBinaryOps[] = {
    {"add", &ln::fe_add, [](const vt::Fe& a, const vt::Fe& b) { return a + b; }},
    {"sub", &ln::fe_sub, [](const vt::Fe& a, const vt::Fe& b) { return a - b; }},
    {"mul", &ln::fe_mul, [](const vt::Fe& a, const vt::Fe& b) { return a * b; }},
    {"sqr", [](const ln::FeLanes& a, const ln::FeLanes&, ln::FeLanes& out) { ln::fe_sqr(a, out); },
     [](const vt::Fe& a, const vt::Fe&) { return vt::square(a); }},
};

class LaneFieldTest : public testing::TestWithParam<BinaryOp> {
 protected:
  void SetUp() override {
    if (!vt::lanes_available()) GTEST_SKIP() << "no AVX-512 IFMA on this machine";
  }
};

// Every pair of inputs, each input in every lane position.
TEST_P(LaneFieldTest, EveryLaneMatchesTheScalarField) {
  const BinaryOp& op = GetParam();
  const std::vector<Limbs> in = lane_inputs();
  for (std::size_t i = 0; i < in.size(); ++i) {
    for (std::size_t j = 0; j < in.size(); ++j) {
      const ln::FeLanes a = lanes_of(in, i);
      const ln::FeLanes b = lanes_of(in, j);
      ln::FeLanes got;
      op.lanes(a, b, got);
      std::array<vt::Fe, kLanes> want;
      for (std::size_t l = 0; l < kLanes; ++l) {
        want[l] = op.scalar(fe_of(in[(i + l) % in.size()]), fe_of(in[(j + l) % in.size()]));
      }
      expect_lanes(got, want, std::string(op.name) + " " + std::to_string(i) + ", " + std::to_string(j));
    }
  }
}

// The operation's outputs fed back in, 300 times, beside the same chain on
// the scalar field: outputs at the edge of the carried form stay valid
// inputs.
TEST_P(LaneFieldTest, LongChainsOfOutputsStayExact) {
  const BinaryOp& op = GetParam();
  const std::vector<Limbs> in = lane_inputs();
  // No lane starts at a value ≡ 0, which a multiplication would keep.
  ln::FeLanes a = lanes_of(in, 5);
  ln::FeLanes b = lanes_of(in, 12);
  std::array<vt::Fe, kLanes> sa = vt::from_lanes(a);
  std::array<vt::Fe, kLanes> sb = vt::from_lanes(b);
  for (int step = 0; step < 300; ++step) {
    ln::FeLanes r;
    op.lanes(a, b, r);
    std::array<vt::Fe, kLanes> want;
    for (std::size_t l = 0; l < kLanes; ++l) want[l] = op.scalar(sa[l], sb[l]);
    expect_lanes(r, want, std::string(op.name) + " step " + std::to_string(step));
    if (HasFailure()) return;
    // The result goes to either side in turn, so that both operands see
    // outputs.
    if (step % 2 == 0) {
      a = r;
      sa = want;
    } else {
      b = r;
      sb = want;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ops, LaneFieldTest, testing::ValuesIn(kBinaryOps),
                         [](const testing::TestParamInfo<BinaryOp>& param) { return std::string(param.param.name); });

TEST(LaneFieldNormalize, GivesTheCanonicalValueBelowP) {
  if (!vt::lanes_available()) GTEST_SKIP() << "no AVX-512 IFMA on this machine";
  const std::vector<Limbs> in = lane_inputs();
  for (std::size_t i = 0; i < in.size(); ++i) {
    ln::FeLanes got;
    ln::fe_normalize(lanes_of(in, i), got);
    for (std::size_t l = 0; l < kLanes; ++l) {
      const Limbs want = fe_of(in[(i + l) % in.size()]).normalized().n;
      for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(got.v[k][l], want[k]) << "input " << i << ", lane " << l;
    }
  }
}

// a^((p + 1)/4) in both lanes of the pair kernel is the scalar square root
// where there is one (the same root, not only one that squares back), and
// squares back to something else where there is none.
TEST(LaneFieldSqrt, PairMatchesTheScalarRoots) {
  if (!vt::lanes_available()) GTEST_SKIP() << "no AVX-512 IFMA on this machine";
  const std::vector<Limbs> in = lane_inputs();
  std::size_t roots = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const Limbs& first = in[i];
    const Limbs& second = in[(i + 5) % in.size()];
    std::uint64_t a[2][5];
    std::uint64_t out[2][5];
    for (std::size_t k = 0; k < 5; ++k) {
      a[0][k] = first[k];
      a[1][k] = second[k];
    }
    ln::sqrt_power_pair_ifma(a, out);
    for (std::size_t e = 0; e < 2; ++e) {
      SCOPED_TRACE(testing::Message() << "input " << (e == 0 ? i : (i + 5) % in.size()) << " in lane " << e);
      const vt::Fe x = fe_of(e == 0 ? first : second);
      const vt::Fe got{{out[e][0], out[e][1], out[e][2], out[e][3], out[e][4]}};
      for (std::size_t k = 0; k < 4; ++k) EXPECT_LE(out[e][k], kM52);
      EXPECT_LE(out[e][4], kTop);
      const std::optional<vt::Fe> want = vt::sqrt(x);
      if (want) {
        ++roots;
        EXPECT_EQ(got, *want);
      } else {
        EXPECT_FALSE(vt::square(got) == x);
      }
    }
  }
  EXPECT_GT(roots, in.size() / 2);  // both kinds of input occur
  const vt::Fe nine = vt::Fe::from_u64(9);
  const vt::Fe minus_one = -vt::Fe::from_u64(1);  // no root: p ≡ 3 mod 4
  const std::array<std::optional<vt::Fe>, 2> pair = vt::sqrt_pair(nine, minus_one);
  ASSERT_TRUE(pair[0].has_value());
  EXPECT_EQ(vt::square(*pair[0]), nine);
  EXPECT_FALSE(pair[1].has_value());
}

TEST(LaneFieldConversions, RoundTripThroughTheCarriedForm) {
  std::array<vt::Fe, kLanes> fes;
  // Loose scalar values (limbs up to 2^53) come into the lanes carried.
  for (std::size_t l = 0; l < kLanes; ++l) {
    fes[l] = vt::Fe{{(kM52 << 1) - l, kM52 + 1, l, kM52 << 1, (kM48 << 1) - l}};
  }
  const ln::FeLanes lanes = vt::to_lanes(fes);
  const std::array<vt::Fe, kLanes> back = vt::from_lanes(lanes);
  for (std::size_t l = 0; l < kLanes; ++l) {
    EXPECT_EQ(back[l], fes[l]) << l;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_LE(lanes.v[i][l], kM52);
    EXPECT_LE(lanes.v[4][l], kM48);
  }
}

// ------------------------------------------------------------- lane sums

Scalar scalar_of(std::mt19937_64& g) {
  ByteArray<32> b;
  for (auto& x : b) x = static_cast<std::uint8_t>(g());
  return Scalar::from_bytes_reduced(b);
}

// A scalar below 2^bits.
Scalar short_scalar(std::mt19937_64& g, unsigned bits) {
  ByteArray<32> b{};
  for (unsigned i = 0; i < bits / 8; ++i) b[31 - i] = static_cast<std::uint8_t>(g());
  if (bits % 8 != 0) b[31 - bits / 8] = static_cast<std::uint8_t>(g() & ((1U << (bits % 8)) - 1));
  return Scalar::from_bytes_reduced(b);
}

// Random sums of every shape the keygen checks have (full scalars, 128-bit
// weights, short window weights, and their negations) come out of the lanes
// themselves, without the fall-back, equal to libsecp256k1's per-term
// products.
TEST(LaneSum, RandomSumsMatchPerTermProductsWithoutFallBack) {
  if (!vt::lanes_available()) GTEST_SKIP() << "no AVX-512 IFMA on this machine";
  std::mt19937_64 g(41);
  for (const std::size_t n : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 31u, 61u, 64u, 100u, 128u, 159u, 200u}) {
    std::vector<Scalar> ks;
    std::vector<Point> ps;
    std::vector<Point> products;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned shape = static_cast<unsigned>(g() % 4);
      Scalar k = shape == 0 ? scalar_of(g) : short_scalar(g, shape == 1 ? 128 : shape == 2 ? 5 : 200);
      if (g() % 2 == 0) k = -k;
      ks.push_back(k);
      ps.push_back(Point::base_mul(scalar_of(g)));
      products.push_back(ps.back() * k);
    }
    SCOPED_TRACE(testing::Message() << n << " terms");
    const std::optional<Point> got = vt::try_multi_mul_lanes(ks, ps);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Point::sum(products));
  }
}

// Nine terms on eight lanes: whatever the order, one lane gets two of them,
// and with all scalars 1 its second addition meets its first point (or its
// negation). The lanes give nothing; the sum falls back to Strauss.
TEST(LaneSum, EqualOrOppositePointsInOneLaneFallBack) {
  if (!vt::lanes_available()) GTEST_SKIP() << "no AVX-512 IFMA on this machine";
  std::mt19937_64 g(31);
  const Point p = Point::base_mul(scalar_of(g));
  const Scalar one = Scalar::one();
  struct Case {
    const char* name;
    std::vector<Scalar> ks;
    std::vector<Point> ps;
    Point want;
  };
  const std::vector<Case> cases = {
      {"equal points", std::vector<Scalar>(9, one), std::vector<Point>(9, p), p * Scalar::from_u64(9)},
      {"P and -P", std::vector<Scalar>(9, one), {p, -p, p, -p, p, -p, p, -p, p}, p},
      {"scalars 1 and n - 1", {one, -one, one, -one, one, -one, one, -one, -one}, std::vector<Point>(9, p), -p},
      {"sum is the identity", {one, -one, one, -one, one, -one, one, -one, one, -one},
       std::vector<Point>(10, p), Point::identity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(vt::try_multi_mul_lanes(c.ks, c.ps).has_value());
    EXPECT_EQ(vt::multi_mul_lanes(c.ks, c.ps), c.want);
    EXPECT_EQ(Point::multi_mul(c.ks, c.ps), c.want);
  }
}

// Terms that cancel across lanes (one per lane) meet only in the final sum
// of the lanes, which handles equal and opposite points itself.
TEST(LaneSum, CancellingTermsInDifferentLanesNeedNoFallBack) {
  if (!vt::lanes_available()) GTEST_SKIP() << "no AVX-512 IFMA on this machine";
  std::mt19937_64 g(37);
  const Point p = Point::base_mul(scalar_of(g));
  const Scalar k = scalar_of(g);
  const std::vector<Scalar> ks = {k, k};
  const std::vector<Point> opposite = {p, -p};
  const std::vector<Point> equal = {p, p};
  ASSERT_TRUE(vt::try_multi_mul_lanes(ks, opposite).has_value());
  EXPECT_TRUE(vt::try_multi_mul_lanes(ks, opposite)->is_identity());
  ASSERT_TRUE(vt::try_multi_mul_lanes(ks, equal).has_value());
  EXPECT_EQ(*vt::try_multi_mul_lanes(ks, equal), p * (k + k));
}

}  // namespace secp256k1_lanes_test
}  // namespace velto::crypto
