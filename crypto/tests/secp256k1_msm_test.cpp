// The variable-time secp256k1 arithmetic: field operations against OpenSSL's
// BIGNUM modulo p, point formulas and both multi-scalar algorithms against
// libsecp256k1's own multiplications and combines (Point's * and sum).
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/error.hpp"
#include "crypto/secp256k1.hpp"
#include "crypto/secp256k1_msm.hpp"

namespace velto::crypto {
namespace secp256k1_msm_test {

namespace vt = secp256k1_vartime;

// Deleter that lets Bn free its BIGNUM with BN_free when the unique_ptr goes out of scope, so
// every oracle temporary is released even when an EXPECT inside the test fails.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
// Same for the BN_CTX owned by FieldOracle, so it is freed with BN_CTX_free.
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Deterministic byte source: the fixed seed makes every run draw the same field inputs and
// scalars, so a failure reproduces. fill_bytes keeps only the low byte of each 64-bit output.
struct TestRng {
  std::mt19937_64 rng;
  explicit TestRng(std::uint64_t seed) : rng(seed) {}
  void fill_bytes(MutByteSpan out) {
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  }
};

// Packs four 64-bit words into 32 big-endian bytes, with w3 most significant. Word i lands in
// bytes (3 − i)·8 to (3 − i)·8 + 7, and byte j of a word takes bits 56 − 8j and up. For example,
// be_bytes(0, 0, 0, 1) is all zeros except byte 31, which is 1.
ByteArray<32> be_bytes(std::uint64_t w3, std::uint64_t w2, std::uint64_t w1, std::uint64_t w0) {
  const std::uint64_t words[4] = {w0, w1, w2, w3};
  ByteArray<32> out;
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 8; ++j) out[(3 - i) * 8 + j] = static_cast<std::uint8_t>(words[i] >> (56 - 8 * j));
  }
  return out;
}

// Field inputs: values at and around 0, p and 2^256 (inputs need not be
// reduced), and random ones.
std::vector<ByteArray<32>> field_inputs() {
  constexpr std::uint64_t kOnes = ~0ULL;
  std::vector<ByteArray<32>> v = {
      be_bytes(0, 0, 0, 0),
      be_bytes(0, 0, 0, 1),
      be_bytes(0, 0, 0, 2),
      be_bytes(0, 0, 0, 0x1000003D1ULL),                         // 2^256 − p
      be_bytes(0, 0, 1, 0),                                      // 2^64
      be_bytes(kOnes, kOnes, kOnes, 0xFFFFFFFEFFFFFC2DULL),      // p − 2
      be_bytes(kOnes, kOnes, kOnes, 0xFFFFFFFEFFFFFC2EULL),      // p − 1
      be_bytes(kOnes, kOnes, kOnes, 0xFFFFFFFEFFFFFC2FULL),      // p
      be_bytes(kOnes, kOnes, kOnes, 0xFFFFFFFEFFFFFC30ULL),      // p + 1
      be_bytes(kOnes, kOnes, kOnes, kOnes),                      // 2^256 − 1
      be_bytes(0x8000000000000000ULL, 0, 0, 0),                  // 2^255
      be_bytes(0x7FFFFFFFFFFFFFFFULL, kOnes, kOnes, 0x7FFFFE17ULL),
  };
  // Six random values follow the twelve fixed ones, giving 18 inputs in all.
  TestRng g(7);
  for (int i = 0; i < 6; ++i) {
    ByteArray<32> r;
    g.fill_bytes(r);
    v.push_back(r);
  }
  return v;
}

// Reference arithmetic modulo p on OpenSSL BIGNUMs. Each result comes back as 32 big-endian bytes
// reduced below p, the same form Fe::to_bytes gives, so the two compare byte for byte with
// EXPECT_EQ.
class FieldOracle {
 public:
  // p is built from the same words that field_inputs marks as p. ctx_ is declared before p_, so it
  // is initialised first.
  FieldOracle() : ctx_(BN_CTX_new()), p_(bn(be_bytes(~0ULL, ~0ULL, ~0ULL, 0xFFFFFFFEFFFFFC2FULL))) {}

  // BN_bin2bn accepts any 256-bit magnitude, so unreduced inputs such as 2^256 − 1 enter the
  // oracle exactly as written.
  static Bn bn(const ByteArray<32>& be) { return Bn(BN_bin2bn(be.data(), 32, nullptr)); }
  static ByteArray<32> bytes(const BIGNUM* b) {
    ByteArray<32> out{};
    // BN_bn2binpad left-pads with zeros to 32 bytes and returns the length written, so a result
    // that does not fit is reported here.
    EXPECT_EQ(BN_bn2binpad(b, out.data(), 32), 32);
    return out;
  }

  // BN_mod_add, BN_mod_sub and BN_mod_mul return non-negative results below p for inputs of any
  // size. This is why sub with a zero first operand serves as negation.
  ByteArray<32> add(const ByteArray<32>& a, const ByteArray<32>& b) {
    return op(a, b, [&](BIGNUM* r, BIGNUM* x, BIGNUM* y) { BN_mod_add(r, x, y, p_.get(), ctx_.get()); });
  }
  ByteArray<32> sub(const ByteArray<32>& a, const ByteArray<32>& b) {
    return op(a, b, [&](BIGNUM* r, BIGNUM* x, BIGNUM* y) { BN_mod_sub(r, x, y, p_.get(), ctx_.get()); });
  }
  ByteArray<32> mul(const ByteArray<32>& a, const ByteArray<32>& b) {
    return op(a, b, [&](BIGNUM* r, BIGNUM* x, BIGNUM* y) { BN_mod_mul(r, x, y, p_.get(), ctx_.get()); });
  }
  // BN_nnmod gives the non-negative remainder: p + 1 becomes 1, and 2^256 − 1 becomes 0x1000003D0.
  ByteArray<32> reduce(const ByteArray<32>& a) {
    Bn r(BN_new());
    BN_nnmod(r.get(), bn(a).get(), p_.get(), ctx_.get());
    return bytes(r.get());
  }
  // The inverse, or zero for a value ≡ 0.
  ByteArray<32> inverse(const ByteArray<32>& a) {
    Bn x(BN_new());
    BN_nnmod(x.get(), bn(a).get(), p_.get(), ctx_.get());
    // A value ≡ 0 has no inverse, so all-zero bytes are returned without calling BN_mod_inverse.
    // This is the value vt::invert of zero is expected to give.
    if (BN_is_zero(x.get())) return ByteArray<32>{};
    // With a null result argument, BN_mod_inverse allocates a fresh BIGNUM, which r then owns.
    Bn r(BN_mod_inverse(nullptr, x.get(), p_.get(), ctx_.get()));
    return bytes(r.get());
  }

 private:
  // Shared body of add, sub and mul: both inputs are converted, f writes into a fresh r, and r's
  // padded bytes are returned. The lambdas capture this to reach p_ and ctx_.
  template <class F>
  ByteArray<32> op(const ByteArray<32>& a, const ByteArray<32>& b, F f) {
    Bn x = bn(a);
    Bn y = bn(b);
    Bn r(BN_new());
    f(r.get(), x.get(), y.get());
    return bytes(r.get());
  }

  std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
  Bn p_;
};

// Each of the 18 inputs alone goes through reduce, negate, invert and square. Each of the 324
// ordered pairs goes through add, sub, mul and one two-step expression.
TEST(Secp256k1Field, OperationsMatchBigIntegersNearTheModulus) {
  FieldOracle o;
  const std::vector<ByteArray<32>> in = field_inputs();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const ByteArray<32>& a = in[i];
    const vt::Fe fa = vt::Fe::from_bytes(a.data());
    // from_bytes takes unreduced bytes and to_bytes reduces them, so p reads back as all zeros and
    // p + 1 as 1.
    EXPECT_EQ(fa.to_bytes(), o.reduce(a));
    EXPECT_EQ((-fa).to_bytes(), o.sub(ByteArray<32>{}, a));
    EXPECT_EQ(vt::invert(fa).to_bytes(), o.inverse(a));
    EXPECT_EQ(vt::square(fa).to_bytes(), o.mul(a, a));
    for (std::size_t j = 0; j < in.size(); ++j) {
      const ByteArray<32>& b = in[j];
      const vt::Fe fb = vt::Fe::from_bytes(b.data());
      SCOPED_TRACE(testing::Message() << "inputs " << i << " and " << j);
      EXPECT_EQ((fa + fb).to_bytes(), o.add(a, b));
      EXPECT_EQ((fa - fb).to_bytes(), o.sub(a, b));
      EXPECT_EQ((fa * fb).to_bytes(), o.mul(a, b));
      // Results feed further operations unreduced: one more round each.
      EXPECT_EQ(((fa * fb) * (fa - fb)).to_bytes(), o.mul(o.mul(a, b), o.sub(a, b)));
    }
  }
}

// Results feed further operations without being reduced, as in the point
// formulas: long random chains of operations on a few registers, every
// result checked.
TEST(Secp256k1Field, ChainsOfOperationsMatchBigIntegers) {
  // Seven registers: the six random inputs (the last six entries) and p − 1. Each Fe register is
  // shadowed by its reduced oracle value.
  FieldOracle o;
  std::mt19937_64 pick(17);
  const std::vector<ByteArray<32>> in = field_inputs();
  std::vector<vt::Fe> fe;
  std::vector<ByteArray<32>> ref;
  for (std::size_t i = 0; i < 6; ++i) {
    fe.push_back(vt::Fe::from_bytes(in[in.size() - 1 - i].data()));
    ref.push_back(o.reduce(in[in.size() - 1 - i]));
  }
  fe.push_back(vt::Fe::from_bytes(in[6].data()));  // p − 1
  ref.push_back(o.reduce(in[6]));
  // Operand and destination indices are drawn independently, so a register can be both operands
  // and also the destination, which covers aliasing.
  for (int step = 0; step < 3000; ++step) {
    const std::size_t a = pick() % fe.size();
    const std::size_t b = pick() % fe.size();
    const std::size_t to = pick() % fe.size();
    switch (pick() % 5) {
      case 0:
        fe[to] = fe[a] + fe[b];
        ref[to] = o.add(ref[a], ref[b]);
        break;
      case 1:
        fe[to] = fe[a] - fe[b];
        ref[to] = o.sub(ref[a], ref[b]);
        break;
      case 2:
        fe[to] = fe[a] * fe[b];
        ref[to] = o.mul(ref[a], ref[b]);
        break;
      case 3:
        fe[to] = vt::square(fe[a]);
        ref[to] = o.mul(ref[a], ref[a]);
        break;
      default:
        fe[to] = -fe[a];
        ref[to] = o.sub(ByteArray<32>{}, ref[a]);
        break;
    }
    // The chain stops at the first mismatch, because every later step would inherit the wrong
    // value.
    ASSERT_EQ(fe[to].to_bytes(), ref[to]) << "step " << step;
  }
}

// Values at or above p must compare and test as zero by their residue, not by their limbs.
TEST(Secp256k1Field, ZeroTestsAndEqualityWorkOnUnreducedValues) {
  const ByteArray<32> p = be_bytes(~0ULL, ~0ULL, ~0ULL, 0xFFFFFFFEFFFFFC2FULL);
  const ByteArray<32> all_ones = be_bytes(~0ULL, ~0ULL, ~0ULL, ~0ULL);
  EXPECT_TRUE(vt::Fe::from_bytes(p.data()).is_zero());
  EXPECT_TRUE(vt::Fe{}.is_zero());
  EXPECT_FALSE(vt::Fe::from_u64(1).is_zero());
  // 2^256 − 1 is p + 0x1000003D0; from_u64 spreads a word over two limbs.
  const vt::Fe big = vt::Fe::from_bytes(all_ones.data());
  EXPECT_EQ(big, vt::Fe::from_u64(0x1000003D0ULL));
  EXPECT_TRUE((big - vt::Fe::from_u64(0x1000003D0ULL)).is_zero());
  // from_u64 keeps all 64 bits, so ~0 reads back as 2^64 − 1 and not as a reduced or truncated
  // value.
  EXPECT_EQ(vt::Fe::from_u64(~0ULL).to_bytes(), be_bytes(0, 0, 0, ~0ULL));
  // p − 1 reached through sums and differences of loose values.
  const vt::Fe minus_one = vt::Fe{} - vt::Fe::from_u64(1);
  // (p − 1) + (p − 1) + 2 = 2p, which must serialise as zero.
  EXPECT_EQ((minus_one + minus_one + vt::Fe::from_u64(2)).to_bytes(), ByteArray<32>{});
  EXPECT_EQ(minus_one.to_bytes(), be_bytes(~0ULL, ~0ULL, ~0ULL, 0xFFFFFFFEFFFFFC2EULL));
}

// ------------------------------------------------------------------ points

Scalar random_scalar(TestRng& g) { return Scalar::random(g); }

// Converts a library point to Jacobian form through its affine coordinates. The identity becomes a
// default Jacobian, because affine_of is called only on non-identity points here.
vt::Jacobian jac(const Point& p) {
  if (p.is_identity()) return vt::Jacobian{};
  return vt::to_jacobian(vt::affine_of(p));
}

// Each case is summed with add, with add_mixed, and with both again on a left side whose Z ≠ 1,
// then doubled. Every result is compared with the library's own + on Point.
TEST(Secp256k1Jacobian, FormulasMatchTheLibraryIncludingIdentityAndInverses) {
  TestRng g(3);
  const Point p = Point::base_mul(random_scalar(g));
  const Point q = Point::base_mul(random_scalar(g));
  const Point o = Point::identity();
  // A Jacobian form with Z ≠ 1 of p: 2p − p.
  const vt::Jacobian p_scaled = vt::add(vt::dbl(jac(p)), jac(-p));
  // same_point compares points across different Z, where a limb-by-limb comparison would not.
  ASSERT_TRUE(vt::same_point(p_scaled, jac(p)));
  struct Case {
    const char* name;
    Point a;
    Point b;
  };
  const std::vector<Case> cases = {
      {"distinct", p, q}, {"equal", p, p},      {"opposite", p, -p},
      {"left identity", o, q}, {"right identity", p, o}, {"both identity", o, o},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Point want = c.a + c.b;
    EXPECT_EQ(vt::to_point(vt::add(jac(c.a), jac(c.b))), want);
    // add_mixed is given only a non-identity right side, since affine_of is never called on the
    // identity here.
    if (!c.b.is_identity()) {
      EXPECT_EQ(vt::to_point(vt::add_mixed(jac(c.a), vt::affine_of(c.b))), want);
      // The same with a left side whose Z is not 1.
      const vt::Jacobian a_scaled = c.a.is_identity() ? vt::Jacobian{} : vt::add(vt::dbl(jac(c.a)), jac(-c.a));
      EXPECT_EQ(vt::to_point(vt::add_mixed(a_scaled, vt::affine_of(c.b))), want);
      EXPECT_EQ(vt::to_point(vt::add(a_scaled, jac(c.b))), want);
    }
    EXPECT_EQ(vt::to_point(vt::dbl(jac(c.a))), c.a + c.a);
  }
  // The opposite-point case with unequal Z on the two sides must give the identity.
  EXPECT_TRUE(vt::to_point(vt::add(p_scaled, jac(-p))).is_identity());
  // The equal-point case with the same Z ≠ 1 on both sides must give the double.
  EXPECT_EQ(vt::to_point(vt::add(p_scaled, p_scaled)), p + p);
}

// ------------------------------------------------------ multi-scalar sums

using MultiMul = Point (*)(std::span<const Scalar>, std::span<const Point>);

// The name goes into SCOPED_TRACE, so a failure shows which algorithm produced it.
struct Algorithm {
  const char* name;
  MultiMul f;
};

// The lane sum where the machine runs it (with its fall-back to Strauss; the
// fall-back itself is checked in secp256k1_lanes_test).
const std::vector<Algorithm>& algorithms() {
  // Built once, on first call. Without IFMA only three algorithms run, and the lanes entry is
  // absent.
  static const std::vector<Algorithm> a = [] {
    std::vector<Algorithm> all = {
        {"Point::multi_mul", &Point::multi_mul},
        {"strauss", &vt::multi_mul_strauss},
        {"pippenger", &vt::multi_mul_pippenger},
    };
    if (vt::lanes_available()) all.push_back({"lanes", &vt::multi_mul_lanes});
    return all;
  }();
  return a;
}

// Σ k·P by libsecp256k1: one tweak multiplication per term, one combine.
Point reference_sum(std::span<const Scalar> ks, std::span<const Point> ps) {
  // Indexes ps by the positions of ks, so ps must be at least as long as ks.
  std::vector<Point> products;
  for (std::size_t i = 0; i < ks.size(); ++i) products.push_back(ps[i] * ks[i]);
  return Point::sum(products);
}

TEST(Secp256k1MultiMul, MatchesPerTermProductsOnRandomInputs) {
  TestRng g(11);
  std::vector<std::size_t> sizes;
  // Every size from 0 to 70, then a few larger ones, so each small count is covered one by one.
  for (std::size_t n = 0; n <= 70; ++n) sizes.push_back(n);
  for (std::size_t n : {159u, 160u, 200u, 333u}) sizes.push_back(n);
  for (const std::size_t n : sizes) {
    std::vector<Scalar> ks;
    std::vector<Point> ps;
    for (std::size_t i = 0; i < n; ++i) {
      ks.push_back(random_scalar(g));
      ps.push_back(Point::base_mul(random_scalar(g)));
    }
    const Point want = reference_sum(ks, ps);
    for (const Algorithm& a : algorithms()) {
      SCOPED_TRACE(testing::Message() << a.name << ", " << n << " terms");
      EXPECT_EQ(a.f(ks, ps), want);
    }
  }
}

TEST(Secp256k1MultiMul, EdgeScalarsAndPoints) {
  TestRng g(5);
  const Scalar one = Scalar::one();
  const Scalar minus_one = -one;                                   // n − 1
  // The inverse of 2 mod n is (n + 1)/2, because 2·(n + 1)/2 = n + 1 ≡ 1.
  const Scalar half_up = Scalar::from_u64(2).invert();             // (n + 1) / 2
  const Scalar half_down = half_up - one;                          // (n − 1) / 2, the largest low scalar
  const Scalar r1 = random_scalar(g);
  const Scalar r2 = random_scalar(g);
  const Point p = Point::base_mul(random_scalar(g));
  const Point q = Point::base_mul(random_scalar(g));
  const Point o = Point::identity();
  const Point gen = Point::generator();

  struct Case {
    const char* name;
    std::vector<Scalar> ks;
    std::vector<Point> ps;
  };
  const std::vector<Case> cases = {
      {"zero scalars", {Scalar::zero(), Scalar::zero(), r1}, {p, q, gen}},
      {"only zero scalars", {Scalar::zero(), Scalar::zero()}, {p, q}},
      {"scalar one", {one, one}, {p, q}},
      {"scalar n - 1", {minus_one, r1}, {p, q}},
      {"around n / 2", {half_down, half_up, half_down, half_up}, {p, p, q, gen}},
      {"identity points", {r1, r2, r1}, {o, p, o}},
      {"only identity points", {r1, r2}, {o, o}},
      {"repeated point", {r1, r2, one, r1}, {p, p, p, p}},
      {"P and -P sum to the identity", {r1, r1}, {p, -p}},
      {"terms that cancel", {r1, r2, -r1, one, minus_one}, {p, q, p, gen, gen}},
      {"k·P and (n − k)·P", {r1, -r1, r2}, {q, q, p}},
      {"all scalars equal", {r2, r2, r2, r2, r2}, {p, q, gen, -p, p + q}},
      {"small negatives (window weights)", {Scalar::from_u64(3), -Scalar::from_u64(3), one}, {p, q, gen}},
  };
  for (const Case& c : cases) {
    const Point want = reference_sum(c.ks, c.ps);
    for (const Algorithm& a : algorithms()) {
      SCOPED_TRACE(testing::Message() << a.name << ": " << c.name);
      EXPECT_EQ(a.f(c.ks, c.ps), want);
    }
  }
  // Two extra checks for every algorithm: empty spans give the identity, and spans of different
  // lengths (two scalars, one point) throw Panic.
  for (const Algorithm& a : algorithms()) {
    SCOPED_TRACE(a.name);
    EXPECT_TRUE(a.f({}, {}).is_identity());
    EXPECT_TRUE(a.f(std::vector<Scalar>{r1, r1}, std::vector<Point>{p, -p}).is_identity());
    const std::vector<Scalar> ks = {r1, r2};
    const std::vector<Point> ps = {p};
    EXPECT_THROW((void)a.f(ks, ps), Panic);
  }
}

// Scalars of every length in one sum, each with its own window width: short
// ones (window weights), 128-bit ones (check weights), lengths around the
// width boundaries, full-size ones, and the negatives of all of them.
TEST(Secp256k1MultiMul, ScalarsOfMixedLengths) {
  TestRng g(13);
  // Makes a random scalar exactly `bits` long. Bytes wholly above the length are cleared, the
  // partial top byte is masked, then the top bit is set. For bits = 5, byte 31 is masked to 0x1f
  // and bit 4 is set, giving a value from 16 to 31.
  const auto of_bits = [&g](std::size_t bits) {
    ByteArray<32> b{};
    g.fill_bytes(b);
    for (std::size_t i = 0; i < 32; ++i) {
      const std::size_t low = 8 * (31 - i);  // the weight of byte i's lowest bit
      if (low >= bits) {
        b[i] = 0;
      } else if (low + 8 > bits) {
        b[i] = static_cast<std::uint8_t>(b[i] & ((1u << (bits - low)) - 1));
      }
    }
    // The highest bit has weight bits − 1, which lies in byte 31 − (bits − 1)/8 at position (bits
    // − 1) mod 8.
    if (bits > 0) b[31 - (bits - 1) / 8] |= static_cast<std::uint8_t>(1u << ((bits - 1) % 8));  // exactly `bits` long
    return Scalar::from_bytes_reduced(b);
  };
  std::vector<Scalar> ks;
  std::vector<Point> ps;
  for (const std::size_t bits : {1u, 2u, 5u, 24u, 25u, 64u, 127u, 128u, 159u, 160u, 161u, 200u, 255u, 256u}) {
    for (int sign = 0; sign < 2; ++sign) {
      const Scalar k = of_bits(bits);
      ks.push_back(sign == 0 ? k : -k);
      ps.push_back(Point::base_mul(random_scalar(g)));
    }
  }
  ks.push_back(Scalar::from_u64(15));  // the top entry of a width-5 table
  // Reusing the first point puts the same point into two terms of the sum.
  ps.push_back(ps.front());
  const Point want = reference_sum(ks, ps);
  for (const Algorithm& a : algorithms()) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.f(ks, ps), want);
    // Every length on its own.
    for (std::size_t i = 0; i < ks.size(); ++i) {
      // Each single term is compared with the library's plain product, so a fault tied to one
      // length is isolated.
      EXPECT_EQ(a.f(std::span(ks).subspan(i, 1), std::span(ps).subspan(i, 1)), ps[i] * ks[i]) << i;
    }
  }
}

// Many equal scalars fill one Pippenger bucket with the same point, which
// doubles inside the bucket; opposite points empty it again.
TEST(Secp256k1MultiMul, BucketsHoldingRepeatedAndOppositePoints) {
  TestRng g(9);
  const Point p = Point::base_mul(random_scalar(g));
  const Scalar k = random_scalar(g);
  // 200 copies of k·P, so the expected sum is (200k)·P.
  std::vector<Scalar> ks(200, k);
  std::vector<Point> ps(200, p);
  for (const Algorithm& a : algorithms()) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.f(ks, ps), p * (k * Scalar::from_u64(200)));
  }
  // The second hundred terms become k·(−P), which cancel the first hundred exactly and leave the
  // identity.
  for (std::size_t i = 100; i < 200; ++i) ps[i] = -p;
  for (const Algorithm& a : algorithms()) {
    SCOPED_TRACE(a.name);
    EXPECT_TRUE(a.f(ks, ps).is_identity());
  }
}

}  // namespace secp256k1_msm_test
}  // namespace velto::crypto
