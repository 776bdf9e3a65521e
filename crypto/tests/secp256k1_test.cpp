// Scalar arithmetic is checked against OpenSSL's BIGNUM modulo n, point
// arithmetic and encodings against OpenSSL's own secp256k1 code, plus a few
// BIP-0340 published key vectors.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/codec.hpp"
#include "crypto/error.hpp"
#include "crypto/secp256k1.hpp"

namespace velto::crypto {
namespace secp256k1_test {

// ---------------------------------------------------------------- helpers

template <std::size_t N>
ByteArray<N> hex(std::string_view h) {
  // Digits and lower-case a-f are matched explicitly; every other character goes through the
  // upper-case branch, so 'C' gives 12 just as 'c' does.
  auto nib = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
  };
  // A length mismatch is only a non-fatal failure. The loop is bounded by both N and the string
  // length, so a short string leaves the trailing bytes zero: with N = 2 and "ABC", i = 0 reads
  // 'A' and 'B', then i = 1 stops because 3 < 3 is false, giving {0xAB, 0x00}.
  EXPECT_EQ(h.size(), 2 * N) << h;
  ByteArray<N> out{};
  for (std::size_t i = 0; i < N && 2 * i + 1 < h.size(); ++i) {
    // Big-endian, high nibble first: "0102" becomes out[0] = 0x01, out[1] = 0x02.
    out[i] = static_cast<std::uint8_t>(nib(h[2 * i]) << 4 | nib(h[2 * i + 1]));
  }
  return out;
}

// Sets every one of the N bytes to v. With 0xFF this gives 2^256 − 1 for N = 32 and 2^512 − 1 for
// N = 64.
template <std::size_t N>
ByteArray<N> filled(std::uint8_t v) {
  ByteArray<N> a;
  a.fill(v);
  return a;
}

// kNHex is the modulus the BIGNUM oracle reduces by and the bound that scalar decoding and
// Scalar::random are tested against. kPHex is the bound x coordinates are tested against in point
// decoding.
constexpr std::string_view kNHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
constexpr std::string_view kPHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F";

// As a unique_ptr deleter it frees each BIGNUM from BN_new or BN_bin2bn when its scope ends,
// including when a failed ASSERT returns early.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// OpenSSL's view of the group: n, a BN_CTX and the curve.
class Oracle {
 public:
  // ctx_ and group_ are raw pointers that the Oracle owns and frees in its destructor. n_ is
  // parsed once from kNHex, so every modular call reduces by the same value.
  Oracle() : ctx_(BN_CTX_new()), group_(EC_GROUP_new_by_curve_name(NID_secp256k1)) {
    const ByteArray<32> nb = hex<32>(kNHex);
    n_.reset(BN_bin2bn(nb.data(), 32, nullptr));
  }
  ~Oracle() {
    EC_GROUP_free(group_);
    BN_CTX_free(ctx_);
  }
  // Copying is deleted because the destructor frees ctx_ and group_, so a copy would free them a
  // second time.
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  // BN_bin2bn reads big-endian bytes. The returned Bn owns the new BIGNUM, so a temporary such as
  // bn(a).get() stays valid until the end of the full expression that uses it.
  Bn bn(ByteSpan be) const { return Bn(BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr)); }
  // The oracle sees a Scalar only through to_bytes, so a fault in the Scalar's encoding shows up
  // as an arithmetic mismatch too.
  Bn bn(const Scalar& s) const { return bn(s.to_bytes()); }
  static ByteArray<32> bytes(const BIGNUM* b) {
    ByteArray<32> out{};
    // BN_bn2binpad left-pads to exactly 32 bytes and returns 32 on success. If the value needs
    // more than 32 bytes it returns -1, the expectation fails and out stays all zero.
    EXPECT_EQ(BN_bn2binpad(b, out.data(), 32), 32);
    return out;
  }

  ByteArray<32> add(const Scalar& a, const Scalar& b) {
    Bn r(BN_new());
    // BN_mod_add, BN_mod_sub and BN_mod_mul all return results in [0, n). For example, 1 − 2 gives
    // n − 1, which is the value Scalar subtraction is compared against.
    BN_mod_add(r.get(), bn(a).get(), bn(b).get(), n_.get(), ctx_);
    return bytes(r.get());
  }
  ByteArray<32> sub(const Scalar& a, const Scalar& b) {
    Bn r(BN_new());
    BN_mod_sub(r.get(), bn(a).get(), bn(b).get(), n_.get(), ctx_);
    return bytes(r.get());
  }
  ByteArray<32> mul(const Scalar& a, const Scalar& b) {
    Bn r(BN_new());
    BN_mod_mul(r.get(), bn(a).get(), bn(b).get(), n_.get(), ctx_);
    return bytes(r.get());
  }
  ByteArray<32> inv(const Scalar& a) {
    Bn r(BN_new());
    // BN_mod_inverse returns null when a has no inverse modulo n. The test calls this only for
    // non-zero a.
    EXPECT_NE(BN_mod_inverse(r.get(), bn(a).get(), n_.get(), ctx_), nullptr);
    return bytes(r.get());
  }
  // Any big-endian value modulo n.
  ByteArray<32> mod(ByteSpan be) {
    Bn r(BN_new());
    // BN_nnmod gives a non-negative remainder for input of any length, so the same helper checks
    // 32-byte x coordinates and 64-byte wide inputs.
    BN_nnmod(r.get(), bn(be).get(), n_.get(), ctx_);
    return bytes(r.get());
  }

  // Points, as OpenSSL encodes them (identity: empty).
  EC_POINT* point() const { return EC_POINT_new(group_); }
  Bytes encode(const EC_POINT* p, point_conversion_form_t form) {
    // The identity maps to an empty vector, as in compressed_bytes, so both sides compare as
    // Bytes. Any other point must be written in exactly 33 or 65 bytes, depending on form.
    if (EC_POINT_is_at_infinity(group_, p) == 1) return {};
    Bytes out(form == POINT_CONVERSION_COMPRESSED ? 33 : 65);
    EXPECT_EQ(EC_POINT_point2oct(group_, p, form, out.data(), out.size(), ctx_), out.size());
    return out;
  }
  Bytes compressed(const EC_POINT* p) { return encode(p, POINT_CONVERSION_COMPRESSED); }
  Bytes uncompressed(const EC_POINT* p) { return encode(p, POINT_CONVERSION_UNCOMPRESSED); }
  // k·G + m·P (either part left out when its scalar is null).
  EC_POINT* mul(const Scalar* k, const EC_POINT* p, const Scalar* m) {
    // The caller owns the returned EC_POINT; every call site wraps it in an EcPoint or passes it
    // to reset.
    EC_POINT* r = point();
    // A Bn built from nullptr is an empty unique_ptr, so .get() hands EC_POINT_mul a null scalar.
    Bn kb = k ? bn(*k) : nullptr;
    Bn mb = m ? bn(*m) : nullptr;
    EXPECT_EQ(EC_POINT_mul(group_, r, kb.get(), p, mb.get(), ctx_), 1);
    return r;
  }
  EC_POINT* infinity() const {
    EC_POINT* r = point();
    // Used as the starting value when MultiMulMatchesNaiveSum accumulates the expected sum with
    // add.
    EXPECT_EQ(EC_POINT_set_to_infinity(group_, r), 1);
    return r;
  }
  EC_POINT* add(const EC_POINT* a, const EC_POINT* b) {
    EC_POINT* r = point();
    EXPECT_EQ(EC_POINT_add(group_, r, a, b, ctx_), 1);
    return r;
  }
  EC_POINT* decode(ByteSpan b) {
    EC_POINT* r = point();
    EXPECT_EQ(EC_POINT_oct2point(group_, r, b.data(), b.size(), ctx_), 1);
    return r;
  }

 private:
  // One scratch context is reused by every BN and EC call the Oracle makes.
  BN_CTX* ctx_;
  EC_GROUP* group_;
  Bn n_;
};

// Deleter for EC_POINTs returned by the Oracle, so temporaries created inside an expression are
// freed at its end.
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using EcPoint = std::unique_ptr<EC_POINT, PointFree>;

// Mirrors Oracle::encode: the identity becomes empty and any other point its 33-byte compressed
// form.
Bytes compressed_bytes(const Point& p) {
  if (p.is_identity()) return {};
  const ByteArray<33> c = p.to_compressed();
  return Bytes(c.begin(), c.end());
}

// Deterministic inputs: uniform values mixed with values near the edges,
// where carries and reductions go wrong.
class Inputs {
 public:
  // A fixed seed gives the same sequence on every run, so a failure reported as "value i" or "case
  // i" can be reproduced.
  explicit Inputs(std::uint64_t seed) : rng_(seed) {}
  ByteArray<32> bytes32() {
    ByteArray<32> b;
    // Every byte is drawn at random first; the switch below may then overwrite part of it.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    // Each pattern below is chosen with probability 1/8. Results 3 to 7 fall to default and leave
    // the value uniform.
    switch (rng_() % 8) {
      case 0:  // close to n or to 2^256
        // The first 16 bytes of n are FF except for a final FE, so setting the top 16 bytes to FF
        // always gives a value above n. from_bytes_reduced must then subtract n.
        std::fill(b.begin(), b.begin() + 16, 0xFF);
        break;
      case 1:  // small
        // Zeroing the top 24 bytes leaves a value below 2^64, which fits in the lowest word.
        std::fill(b.begin(), b.begin() + 24, 0x00);
        break;
      case 2: {  // one full word of ones somewhere
        // at is 0, 8, 16 or 24: the byte offset of one of the four 64-bit words, counted from the
        // most significant byte.
        const auto at = static_cast<std::ptrdiff_t>(8 * (rng_() % 4));
        std::fill(b.begin() + at, b.begin() + at + 8, 0xFF);
        break;
      }
      default:
        break;
    }
    return b;
  }
  // Reduces the raw bytes modulo n, so values at or above n from bytes32 are folded back into
  // range.
  Scalar scalar() { return Scalar::from_bytes_reduced(bytes32()); }

 private:
  std::mt19937_64 rng_;
};

// The fixed values are 0, 1, 2, 2^64 − 1, n − 1, n − 2, 2^255, 2^128, half, half + 1 and 2^256 − 1
// reduced: eleven in all. n1 is dereferenced from from_bytes_checked, so its hex must stay below
// n.
std::vector<Scalar> edge_scalars() {
  const Scalar n1 = *Scalar::from_bytes_checked(
      hex<32>("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140"));
  ByteArray<32> p255{};
  // Setting the top bit of byte 0 gives 2^255. This is below n, so reducing it leaves it
  // unchanged.
  p255[0] = 0x80;
  ByteArray<32> p128{};
  // Byte 15 from the top holds bits 128 to 135, so 0x01 there is 2^128.
  p128[15] = 0x01;
  // IsHighSplitsAtHalfTheOrder asserts that this is the largest value is_high rejects and that
  // half + 1 is the smallest value it accepts.
  const ByteArray<32> half = hex<32>("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0");
  return {Scalar::zero(),
          Scalar::one(),
          Scalar::from_u64(2),
          Scalar::from_u64(~std::uint64_t{0}),
          n1,
          n1 - Scalar::one(),
          Scalar::from_bytes_reduced(p255),
          Scalar::from_bytes_reduced(p128),
          Scalar::from_bytes_reduced(half),
          Scalar::from_bytes_reduced(half) + Scalar::one(),
          Scalar::from_bytes_reduced(filled<32>(0xFF))};
}

// ---------------------------------------------------------------- Scalar

TEST(Scalar, ArithmeticMatchesBignum) {
  Oracle o;
  Inputs in(1);
  std::vector<Scalar> values = edge_scalars();
  // edges counts only the eleven fixed values, so the all-pairs loop runs 11 × 11 = 121 checks.
  // The 3000 random values appended after them are paired only with their neighbours.
  const std::size_t edges = values.size();
  for (int i = 0; i < 3000; ++i) values.push_back(in.scalar());

  auto check_pair = [&](const Scalar& a, const Scalar& b) {
    ASSERT_EQ((a + b).to_bytes(), o.add(a, b)) << "add";
    ASSERT_EQ((a - b).to_bytes(), o.sub(a, b)) << "sub";
    ASSERT_EQ((a * b).to_bytes(), o.mul(a, b)) << "mul";
    // By a word: b's lowest word (0, 1, 2^64 − 1 and the others among the
    // edge values).
    const std::uint64_t k = b.words()[0];
    // Per WordsAreLeastSignificantFirst, words()[0] is the least significant word. mul_u64 by that
    // word is compared against a full multiplication by from_u64(k).
    ASSERT_EQ(a.mul_u64(k).to_bytes(), o.mul(a, Scalar::from_u64(k))) << "mul_u64";
  };
  // Every pair of edge values, then each value with its successor.
  for (std::size_t i = 0; i < edges; ++i) {
    for (std::size_t j = 0; j < edges; ++j) {
      SCOPED_TRACE(testing::Message() << "edge " << i << ", " << j);
      check_pair(values[i], values[j]);
    }
  }
  // Adjacent pairs also join the last fixed value to the first random one.
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "value " << i);
    check_pair(values[i], values[i + 1]);
  }

  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "value " << i);
    const Scalar& a = values[i];
    // Negation is compared with 0 − a modulo n, so zero must map back to zero.
    ASSERT_EQ((-a).to_bytes(), o.sub(Scalar::zero(), a));
    ASSERT_EQ(a.square().to_bytes(), o.mul(a, a));
    // Zero is skipped because the oracle's inverse expects success; InverseOfZeroIsZero covers
    // zero instead.
    if (a.is_zero()) continue;
    const ByteArray<32> inv = o.inv(a);
    ASSERT_EQ(a.invert().to_bytes(), inv);
    // Both inversion routines must give exactly the value from BN_mod_inverse.
    ASSERT_EQ(a.invert_vartime().to_bytes(), inv);
  }
}

TEST(Scalar, InverseOfZeroIsZero) {
  EXPECT_TRUE(Scalar::zero().invert().is_zero());
  EXPECT_TRUE(Scalar::zero().invert_vartime().is_zero());
}

TEST(Scalar, WideReductionMatchesBignum) {
  Oracle o;
  Inputs in(2);
  // The first two cases are the all-zero input and the all-0xFF input, 2^512 − 1.
  std::vector<ByteArray<64>> cases = {ByteArray<64>{}, filled<64>(0xFF)};
  // n·2^256 + (n - 1), 2^256 exactly, and n in the low half.
  ByteArray<64> n_hi_n1{};
  // Below, n is copied into both halves and then byte 63 is decremented. The last byte of n is
  // 0x41, so the decrement borrows nothing and the low half becomes exactly n − 1.
  const ByteArray<32> n = hex<32>(kNHex);
  std::copy(n.begin(), n.end(), n_hi_n1.begin());
  std::copy(n.begin(), n.end(), n_hi_n1.begin() + 32);
  n_hi_n1[63] -= 1;
  cases.push_back(n_hi_n1);
  ByteArray<64> two256{};
  // Byte 31 of 64 is the lowest byte of the high half, so setting it to 1 gives 2^256.
  two256[31] = 1;
  cases.push_back(two256);
  ByteArray<64> n_lo{};
  // With n in the low half and zero above, the value must reduce to zero.
  std::copy(n.begin(), n.end(), n_lo.begin() + 32);
  cases.push_back(n_lo);
  // Built so that the last folding step overflows 2^256 (a carry no random
  // input reaches).
  cases.push_back(hex<64>(
      "9E87383ED50AD6E290B6E3CD8D5926753B37CEABB6E7D7421FA37A70911972C7"
      "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA67182568D362507DA53EBCCE60288BF"));
  for (int i = 0; i < 2000; ++i) {
    ByteArray<64> w;
    const ByteArray<32> a = in.bytes32();
    const ByteArray<32> b = in.bytes32();
    // a fills the high half and b the low half. Each gets bytes32's edge patterns, so either half
    // may be near all-ones or small.
    std::copy(a.begin(), a.end(), w.begin());
    std::copy(b.begin(), b.end(), w.begin() + 32);
    cases.push_back(w);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // from_bytes_wide must agree with BN_nnmod applied to all 64 bytes.
    ASSERT_EQ(Scalar::from_bytes_wide(cases[i]).to_bytes(), o.mod(cases[i])) << "case " << i;
  }
}

TEST(Scalar, DecodersAtTheBoundaries) {
  const ByteArray<32> n = hex<32>(kNHex);
  // The last byte of n is 0x41, so n − 1 and n + 1 change only that byte and need no carry.
  ByteArray<32> n_minus_1 = n;
  n_minus_1[31] -= 1;
  ByteArray<32> n_plus_1 = n;
  n_plus_1[31] += 1;
  const ByteArray<32> all_ones = filled<32>(0xFF);
  // 2^256 - 1 - n = c - 1.
  const ByteArray<32> ones_minus_n = hex<32>("000000000000000000000000000000014551231950B75FC4402DA1732FC9BEBE");

  // Each case lists the expected verdict of from_bytes_checked and the expected output of
  // from_bytes_reduced. 2^256 − 1 is below 2n, so a single subtraction of n gives the listed
  // value.
  struct Case {
    const char* name;
    ByteArray<32> in;
    bool accepted;           // by from_bytes_checked
    ByteArray<32> reduced;   // from_bytes_reduced
  };
  const Case cases[] = {
      {"zero", ByteArray<32>{}, true, ByteArray<32>{}},
      {"n - 1", n_minus_1, true, n_minus_1},
      {"n", n, false, ByteArray<32>{}},
      {"n + 1", n_plus_1, false, hex<32>("0000000000000000000000000000000000000000000000000000000000000001")},
      {"2^256 - 1", all_ones, false, ones_minus_n},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Scalar> s = Scalar::from_bytes_checked(c.in);
    // from_bytes_checked accepts exactly the values below n. Any accepted value must encode back
    // to the same bytes.
    ASSERT_EQ(s.has_value(), c.accepted);
    if (s) {
      EXPECT_EQ(s->to_bytes(), c.in);
    }
    EXPECT_EQ(Scalar::from_bytes_reduced(c.in).to_bytes(), c.reduced);
  }
  // Wrong lengths are refused, not read.
  EXPECT_FALSE(Scalar::from_bytes_checked(ByteSpan(n_minus_1).first(31)));
  // The 31-byte prefix above and this 33-byte vector both yield nullopt.
  const Bytes longer(33, 0);
  EXPECT_FALSE(Scalar::from_bytes_checked(longer));
}

TEST(Scalar, WordsAreLeastSignificantFirst) {
  const Scalar s = *Scalar::from_bytes_checked(
      hex<32>("0102030405060708111213141516171821222324252627283132333435363738"));
  // words()[0] is the last 8 bytes of the big-endian encoding, read as one integer: 0x31..38.
  EXPECT_EQ(s.words(), (Scalar::Words{0x3132333435363738ULL, 0x2122232425262728ULL, 0x1112131415161718ULL,
                                       0x0102030405060708ULL}));
}

TEST(Scalar, IsHighSplitsAtHalfTheOrder) {
  const Scalar half = Scalar::from_bytes_reduced(
      hex<32>("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0"));
  // The four expectations fix the boundary: zero and half are low, while half + 1 and −1 (that is,
  // n − 1) are high.
  EXPECT_FALSE(Scalar::zero().is_high());
  EXPECT_FALSE(half.is_high());
  EXPECT_TRUE((half + Scalar::one()).is_high());
  EXPECT_TRUE((-Scalar::one()).is_high());
  // Low-s normalisation maps every high s to its negation, which is low.
  EXPECT_FALSE((-(half + Scalar::one())).is_high());
}

TEST(Scalar, SelectAndEquality) {
  const Scalar a = Scalar::from_u64(7);
  const Scalar b = -Scalar::from_u64(7);
  // select returns its second argument when the flag is true and its first argument otherwise.
  EXPECT_EQ(Scalar::select(a, b, false), a);
  EXPECT_EQ(Scalar::select(a, b, true), b);
  EXPECT_FALSE(a == b);
  // Equal values built two ways, differing in one high word otherwise.
  EXPECT_EQ(b + a, Scalar::zero());
  EXPECT_FALSE(b == b + Scalar::one());
}

// Hands out scripted 32-byte blocks and counts the draws.
struct ScriptedRng {
  // Blocks are handed out front first; draws counts how many have been consumed.
  std::deque<ByteArray<32>> blocks;
  int draws = 0;
  void fill_bytes(MutByteSpan out) {
    // Scalar::random is expected to request exactly 32 bytes per draw. If the script runs out, the
    // random routine has drawn more times than the test allows.
    ASSERT_EQ(out.size(), 32u);
    ASSERT_FALSE(blocks.empty()) << "generator ran dry";
    std::copy(blocks.front().begin(), blocks.front().end(), out.begin());
    blocks.pop_front();
    ++draws;
  }
};

TEST(Scalar, RandomRejectsValuesNotBelowN) {
  const ByteArray<32> n = hex<32>(kNHex);
  ByteArray<32> n_minus_1 = n;
  n_minus_1[31] -= 1;
  // The script is n, then 2^256 − 1, then n − 1, then zero. The first two are not below n and must
  // be discarded, so n − 1 is returned on the third draw and zero is never used.
  ScriptedRng g{{n, filled<32>(0xFF), n_minus_1, ByteArray<32>{}}, 0};
  const Scalar s = Scalar::random(g);
  EXPECT_EQ(g.draws, 3);
  EXPECT_EQ(s.to_bytes(), n_minus_1);  // read big-endian, not reduced

  ScriptedRng zero{{ByteArray<32>{}}, 0};
  // Zero is below n, so it is accepted on the first draw; random does not reject zero.
  EXPECT_TRUE(Scalar::random(zero).is_zero());
  EXPECT_EQ(zero.draws, 1);
}

// ---------------------------------------------------------------- Point

TEST(Point, ArithmeticAndEncodingsMatchOpenSsl) {
  // Runs 150 cases. In each, p = k·G and q = m·G are built by both Point and OpenSSL, and every
  // operation and encoding below is compared.
  Oracle o;
  Inputs in(3);
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const Scalar k = in.scalar();
    const Scalar m = in.scalar();
    const Point p = Point::base_mul(k);
    const Point q = Point::base_mul(m);
    const EcPoint op(o.mul(&k, nullptr, nullptr));
    const EcPoint oq(o.mul(&m, nullptr, nullptr));

    ASSERT_EQ(compressed_bytes(p), o.compressed(op.get()));
    const ByteArray<65> u = p.to_uncompressed();
    // The uncompressed form is 04 || x || y, so u[64] is the last byte of y. Its low bit is y's
    // parity, which is checked below.
    ASSERT_EQ(Bytes(u.begin(), u.end()), o.uncompressed(op.get()));

    // m·P is computed by OpenSSL as m·(k·G). Both p * m and m * p must match it.
    const EcPoint mp(o.mul(nullptr, op.get(), &m));
    ASSERT_EQ(compressed_bytes(p * m), o.compressed(mp.get()));
    ASSERT_EQ(compressed_bytes(m * p), o.compressed(mp.get()));

    const EcPoint sum(o.add(op.get(), oq.get()));
    ASSERT_EQ(compressed_bytes(p + q), o.compressed(sum.get()));
    const EcPoint twice(o.add(op.get(), op.get()));
    // p + p sends operator+ down its doubling case.
    ASSERT_EQ(compressed_bytes(p + p), o.compressed(twice.get()));

    // p - q computed by OpenSSL as k·G + (-m)·G.
    const Scalar neg_m = -m;
    const EcPoint diff(o.mul(&k, nullptr, nullptr));
    // The inner EcPoint temporary frees the (−m)·G point once the full expression ends.
    const EcPoint diff2(o.add(diff.get(), EcPoint(o.mul(&neg_m, nullptr, nullptr)).get()));
    ASSERT_EQ(compressed_bytes(p - q), o.compressed(diff2.get()));
    ASSERT_EQ(compressed_bytes(-q), o.compressed(EcPoint(o.mul(&neg_m, nullptr, nullptr)).get()));

    // Decoding OpenSSL's encodings gives the same points back.
    const Bytes oc = o.compressed(op.get());
    ASSERT_EQ(Point::from_compressed(oc), p);
    // from_sec1_strict accepts both OpenSSL encodings of the same point.
    ASSERT_EQ(Point::from_sec1_strict(oc), p);
    ASSERT_EQ(Point::from_sec1_strict(o.uncompressed(op.get())), p);

    // Coordinates: x, y parity, x mod n.
    const ByteArray<32> x = p.x_bytes();
    // x_bytes equals the compressed encoding without its prefix byte.
    ASSERT_EQ(Bytes(x.begin(), x.end()), Bytes(oc.begin() + 1, oc.end()));
    ASSERT_EQ(p.has_even_y(), (u[64] & 1) == 0);
    // x_scalar is x reduced modulo n, checked against BN_nnmod.
    ASSERT_EQ(p.x_scalar().to_bytes(), o.mod(ByteSpan(oc).subspan(1)));
    const Point xo = p.x_only();
    ASSERT_TRUE(xo.has_even_y());
    ASSERT_EQ(xo.x_bytes(), p.x_bytes());
    // x_only keeps x and picks whichever of p and −p has even y.
    ASSERT_EQ(xo, p.has_even_y() ? p : -p);
  }
}

TEST(Point, GeneratorIsTheStandardOne) {
  EXPECT_EQ(Point::generator().to_compressed(),
            hex<33>("0279BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798"));
  // base_mul and the generator accessor must agree, and G · 2 must decode equal to the listed
  // constant.
  EXPECT_EQ(Point::base_mul(Scalar::one()), Point::generator());
  EXPECT_EQ(Point::generator() * Scalar::from_u64(2),
            *Point::from_compressed(hex<33>("02C6047F9441ED7D6D3045406E95C07CD85C778E4B8CEF3CA7ABAC09B95C709EE5")));
}

TEST(Point, IdentityIsHandledEverywhere) {
  const Point id = Point::identity();
  const Point g = Point::generator();
  const Point p = Point::base_mul(Scalar::from_u64(12345));
  // −1 modulo n is n − 1, so (n − 1)·G + G = n·G, the identity, and (n − 1)·P = −P.
  const Scalar n_minus_1 = -Scalar::one();

  struct Case {
    const char* name;
    Point got;
    Point want;
  };
  const Case cases[] = {
      {"P + (-P)", p + (-p), id},
      {"P - P", p - p, id},
      {"identity + P", id + p, p},
      {"P + identity", p + id, p},
      {"identity + identity", id + id, id},
      {"-identity", -id, id},
      {"0 * P", p * Scalar::zero(), id},
      {"k * identity", id * Scalar::from_u64(5), id},
      {"base_mul(0)", Point::base_mul(Scalar::zero()), id},
      {"(n-1) * G + G", Point::base_mul(n_minus_1) + g, id},
      {"(n-1) * P", p * n_minus_1, -p},
      {"sum of nothing", Point::sum({}), id},
      {"sum P, -P", Point::sum(std::vector<Point>{p, -p}), id},
      {"sum P, identity, G", Point::sum(std::vector<Point>{p, id, g}), p + g},
      {"sum identity only", Point::sum(std::vector<Point>{id, id}), id},
      {"default constructed", Point(), id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is compared three ways: by is_identity, by ==, and by compressed bytes. The
    // identity must therefore look the same however it was produced.
    EXPECT_EQ(c.got.is_identity(), c.want.is_identity());
    EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(c.got.to_compressed(), c.want.to_compressed());
  }
  // The identity's stand-in coordinates.
  EXPECT_EQ(id.to_compressed(), ByteArray<33>{});
  EXPECT_EQ(id.x_bytes(), ByteArray<32>{});
  EXPECT_TRUE(id.has_even_y());
  EXPECT_TRUE(id.x_scalar().is_zero());
  // x_only of the identity stays the identity, even though the identity reports even y.
  EXPECT_TRUE(id.x_only().is_identity());
  EXPECT_FALSE(id == g);
  // A point derived from the identity carries on as usual.
  Point acc = p + (-p);
  // acc holds a cancelled sum, so += must treat it as the identity and leave exactly g.
  acc += g;
  EXPECT_EQ(acc, g);
}

TEST(Point, IdentityHasNoUncompressedOrLibraryForm) {
  try {
    (void)Point::identity().to_uncompressed();
    // Reaching this line means to_uncompressed did not throw. The Panic message text is then
    // checked literally.
    ADD_FAILURE() << "no panic";
  } catch (const Panic& e) {
    EXPECT_EQ(e.message(), "Uncompressed public key should always be 65 bytes");
  }
  EXPECT_THROW((void)Point::identity().raw(), Panic);
  const Point g = Point::generator();
  // For a finite point, raw and from_raw round-trip to an equal Point.
  EXPECT_EQ(Point::from_raw(g.raw()), g);
}

TEST(Point, MultiMulMatchesNaiveSum) {
  Oracle o;
  Inputs in(4);
  // Counts 0, 1, 2, 7 and 33 cover an empty input, a single term and longer mixes.
  for (std::size_t count : {0u, 1u, 2u, 7u, 33u}) {
    SCOPED_TRACE(testing::Message() << count << " terms");
    std::vector<Scalar> ks;
    std::vector<Point> ps;
    EcPoint want(o.infinity());
    for (std::size_t i = 0; i < count; ++i) {
      Scalar k = in.scalar();
      Scalar m = in.scalar();
      // Mix in zero scalars and identity points.
      if (i % 5 == 3) k = Scalar::zero();
      if (i % 7 == 4) m = Scalar::zero();
      ks.push_back(k);
      ps.push_back(Point::base_mul(m));
      const Scalar km = k * m;
      // ps[i] = m·G, so k·ps[i] = (k·m)·G, and the expected sum is built from that single product.
      want.reset(o.add(want.get(), EcPoint(o.mul(&km, nullptr, nullptr)).get()));
    }
    const Point got = Point::multi_mul(ks, ps);
    EXPECT_EQ(compressed_bytes(got), o.compressed(want.get()));
    // A default-constructed Point is the identity, so the naive loop starts from zero.
    Point naive;
    for (std::size_t i = 0; i < count; ++i) naive += ps[i] * ks[i];
    EXPECT_EQ(got, naive);
  }
}

TEST(Point, MultiMulCancellingToIdentity) {
  const Point p = Point::base_mul(Scalar::from_u64(99));
  const Point q = Point::base_mul(Scalar::from_u64(1000));
  const Scalar a = Scalar::from_u64(3);
  const Scalar b = Scalar::from_u64(10);
  // 3·P + (-3)·P + 10·Q + 10·(-Q)
  const std::vector<Scalar> ks = {a, -a, b, b};
  // The four terms give 3·P − 3·P + 10·Q − 10·Q, which must come out as the identity.
  const std::vector<Point> ps = {p, p, q, -q};
  EXPECT_TRUE(Point::multi_mul(ks, ps).is_identity());
  // Mismatched lengths are a caller bug.
  EXPECT_THROW((void)Point::multi_mul(std::span(ks).first(3), ps), Panic);
}

TEST(Point, CompressedDecoding) {
  const ByteArray<33> g = Point::generator().to_compressed();
  auto with_prefix = [](std::uint8_t prefix, ByteSpan x) {
    Bytes b(1 + x.size(), prefix);
    std::copy(x.begin(), x.end(), b.begin() + 1);
    return b;
  };
  // gx is G's 32-byte x with the prefix removed.
  const ByteSpan gx = ByteSpan(g).subspan(1);
  const ByteArray<32> p = hex<32>(kPHex);
  // Not an x coordinate of the curve (BIP-0340 verification vector 11).
  const ByteArray<32> no_point = hex<32>("4A298DACAE57395A15D0795DDBFD1DCB564DA82B0F269BC70A74F8220429BA1D");
  Bytes zeros_then_one(33, 0);
  // Prefix 00 followed by x = 1 must be refused: only all 33 zero bytes decode to the identity.
  zeros_then_one[32] = 1;

  struct Case {
    const char* name;
    Bytes in;
    std::optional<Point> want;
  };
  // From the cases below: 02 and 03 give ±G; 05 acts like 02 for an x with a point; 33 zero bytes
  // give the identity. Prefixes 01, 04, 06, 07 and FF, x = p, an x with no point, and any length
  // other than 33 are refused. "34 bytes" is 02 || gx[0] || gx.
  const Case cases[] = {
      {"02 x", with_prefix(0x02, gx), Point::generator()},
      {"03 x", with_prefix(0x03, gx), -Point::generator()},
      {"05 x reads as 02 x", with_prefix(0x05, gx), Point::generator()},
      {"33 zero bytes", Bytes(33, 0), Point::identity()},
      {"00 then non-zero", zeros_then_one, std::nullopt},
      {"prefix 04", with_prefix(0x04, gx), std::nullopt},
      {"prefix 06", with_prefix(0x06, gx), std::nullopt},
      {"prefix 07", with_prefix(0x07, gx), std::nullopt},
      {"prefix 01", with_prefix(0x01, gx), std::nullopt},
      {"prefix FF", with_prefix(0xFF, gx), std::nullopt},
      {"x = p", with_prefix(0x02, p), std::nullopt},
      {"x with no point", with_prefix(0x02, no_point), std::nullopt},
      {"05 and x with no point", with_prefix(0x05, no_point), std::nullopt},
      {"32 bytes", Bytes(g.begin(), g.end() - 1), std::nullopt},
      {"34 bytes", with_prefix(0x02, with_prefix(gx[0], gx)), std::nullopt},
      {"32 zero bytes", Bytes(32, 0), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Point> got = Point::from_compressed(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
  // Two at once (their square roots taken together): each as on its own, in
  // either position.
  for (const Case& a : cases) {
    // All 17 × 17 ordered pairs go through from_compressed_pair. Each slot must equal its own
    // single decode, so an invalid input in one slot must not change the result in the other.
    for (const Case& b : cases) {
      SCOPED_TRACE(std::string(a.name) + " with " + b.name);
      const std::array<std::optional<Point>, 2> got = Point::from_compressed_pair(a.in, b.in);
      EXPECT_EQ(got[0], a.want);
      EXPECT_EQ(got[1], b.want);
    }
  }
  // A 05 point re-encodes in the 02 form.
  EXPECT_EQ(Point::from_compressed(with_prefix(0x05, gx))->to_compressed(), g);
  // An odd-y point: 05 gives its negation.
  const Point three = Point::base_mul(Scalar::from_u64(3));
  // odd_y is whichever of ±3·G has odd y. Prefix 05 with its x must yield the other one, −odd_y.
  const Point odd_y = three.has_even_y() ? -three : three;
  const ByteArray<32> ox = odd_y.x_bytes();
  EXPECT_EQ(*Point::from_compressed(with_prefix(0x05, ox)), -odd_y);
}

// Decoding agrees with libsecp256k1's own parser of compressed keys on
// random x (about half of them have no point), both parities, and x at and
// around p and 2^256.
TEST(Point, CompressedDecodingAgreesWithTheLibraryParser) {
  // There are 400 uniform x values, followed by 0, 7, p − 1, p, p + 1, 2^256 − 1 and G's x.
  std::mt19937_64 rng(41);
  std::vector<ByteArray<32>> xs;
  for (int i = 0; i < 400; ++i) {
    ByteArray<32> x;
    for (auto& b : x) b = static_cast<std::uint8_t>(rng());
    xs.push_back(x);
  }
  ByteArray<32> p_minus_one = hex<32>(kPHex);
  // The last byte of p is 0x2F, so ±1 changes only that byte.
  p_minus_one[31] -= 1;
  ByteArray<32> p_plus_one = hex<32>(kPHex);
  p_plus_one[31] += 1;
  ByteArray<32> seven{};
  seven[31] = 7;
  for (const ByteArray<32>& x : {ByteArray<32>{}, seven, p_minus_one, hex<32>(kPHex), p_plus_one, filled<32>(0xFF),
                                 Point::generator().x_bytes()}) {
    xs.push_back(x);
  }
  int points = 0;
  ByteArray<32> previous = Point::generator().x_bytes();
  for (const ByteArray<32>& x : xs) {
    for (const std::uint8_t prefix : {0x02, 0x03}) {
      ByteArray<33> c;
      c[0] = prefix;
      std::copy(x.begin(), x.end(), c.begin() + 1);
      secp256k1_pubkey pk;
      // secp256k1_ec_pubkey_parse returning 1 is the library's verdict, and ours must match it.
      const bool library = secp256k1_ec_pubkey_parse(secp256k1_ctx(), &pk, c.data(), c.size()) == 1;
      const std::optional<Point> ours = Point::from_compressed(c);
      ASSERT_EQ(ours.has_value(), library) << crypto::hex_encode(c);
      // Paired with the previous x (at first the generator's) under the
      // other prefix: the same results.
      ByteArray<33> other = c;
      // The partner encoding takes the previous x and the opposite prefix; prefix ^ 1 swaps 02 and
      // 03.
      std::copy(previous.begin(), previous.end(), other.begin() + 1);
      other[0] = prefix ^ 1;
      const std::array<std::optional<Point>, 2> pair = Point::from_compressed_pair(c, other);
      EXPECT_EQ(pair[0], ours) << crypto::hex_encode(c);
      EXPECT_EQ(pair[1], Point::from_compressed(other)) << crypto::hex_encode(other);
      if (prefix == 0x02) {
        // from_x_only must behave exactly like a 02 decode, meaning the even-y lift or nothing.
        EXPECT_EQ(Point::from_x_only(x), ours);
      }
      // Encodings with no point skip the re-encoding checks.
      if (!library) continue;
      ++points;
      EXPECT_EQ(ours->to_compressed(), c);
      // The library's parsed key, converted with from_raw, must give the same uncompressed bytes
      // as our decode.
      EXPECT_EQ(ours->to_uncompressed(), Point::from_raw(pk).to_uncompressed());
    }
    previous = x;
  }
  // points counts successful decodes over both prefixes. If about 200 of the 400 random x values
  // lie on the curve, that gives about 400, so 300 is a floor that a decoder rejecting valid
  // points would fall below.
  EXPECT_GT(points, 300);
}

TEST(Point, StrictSec1Decoding) {
  const Point p = Point::base_mul(Scalar::from_u64(77));
  const ByteArray<33> c = p.to_compressed();
  const ByteArray<65> u = p.to_uncompressed();
  auto with_first = [](ByteSpan b, std::uint8_t first) {
    Bytes out(b.begin(), b.end());
    out[0] = first;
    return out;
  };
  Bytes off_curve(u.begin(), u.end());
  // Flipping the low bit of y's last byte changes y by one, so the strict decoder must see a point
  // off the curve.
  off_curve[64] ^= 1;

  struct Case {
    const char* name;
    Bytes in;
    bool accepted;
  };
  // Only 02 or 03 with 33 bytes, and 04 with 65 bytes, are accepted. The 05 form, 33 zero bytes,
  // hybrid 06 and 07, prefixes paired with the wrong length, and 64 bytes are refused.
  const Case cases[] = {
      {"compressed", Bytes(c.begin(), c.end()), true},
      {"uncompressed", Bytes(u.begin(), u.end()), true},
      {"compact 05", with_first(c, 0x05), false},
      {"33 zero bytes", Bytes(33, 0), false},
      {"hybrid 06", with_first(u, 0x06), false},
      {"hybrid 07", with_first(u, 0x07), false},
      {"uncompressed off the curve", off_curve, false},
      {"04 with 33 bytes", with_first(c, 0x04), false},
      {"02 with 65 bytes", with_first(u, 0x02), false},
      {"64 bytes", Bytes(u.begin(), u.end() - 1), false},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const std::optional<Point> got = Point::from_sec1_strict(cs.in);
    ASSERT_EQ(got.has_value(), cs.accepted);
    if (got) {
      EXPECT_EQ(*got, p);
    }
  }
}

// BIP-0340 test vectors: secret key -> x-only public key, and keys that a
// verifier must refuse.
TEST(Point, XOnlyKeysMatchBip340Vectors) {
  struct KeyCase {
    const char* secret;
    const char* x_only;
  };
  const KeyCase keys[] = {
      {"0000000000000000000000000000000000000000000000000000000000000003",
       "F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9"},
      {"B7E151628AED2A6ABF7158809CF4F3C762E7160F38B4DA56A784D9045190CFEF",
       "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659"},
      {"C90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B14E5C9",
       "DD308AFEC5777E13121FA72B9CC1B7CC0139715309B086C960E18FD969774EB8"},
      {"0B432B2677937381AEF05BB02A66ECD012773062CF3FA2549E44F58ED2401710",
       "25D1DFF95105F5253C4022F628A996AD3A0D95FBF21D468A1B33F8C160D8F517"},
      {"0340034003400340034003400340034003400340034003400340034003400340",
       "778CAA53B4393AC467774D09497A87224BF9FAB6F6E68B23086497324D6FD117"},
  };
  for (const KeyCase& k : keys) {
    SCOPED_TRACE(k.x_only);
    // Each secret is dereferenced from from_bytes_checked, so it must be below n.
    const Point p = Point::base_mul(*Scalar::from_bytes_checked(hex<32>(k.secret)));
    const ByteArray<32> x = hex<32>(k.x_only);
    EXPECT_EQ(p.x_bytes(), x);
    const std::optional<Point> lifted = Point::from_x_only(x);
    ASSERT_TRUE(lifted);
    EXPECT_TRUE(lifted->has_even_y());
    // The lifted point is the even-y representative, the same one p.x_only() picks.
    EXPECT_EQ(*lifted, p.x_only());
  }
  // Not on the curve (vector 5), x not below p (vector 14), wrong length.
  EXPECT_FALSE(Point::from_x_only(hex<32>("EEFDEA4CDB677750A420FEE807EACF21EB9898AE79B9768766E4FAA04A2D4A34")));
  // This is one more than kPHex.
  EXPECT_FALSE(Point::from_x_only(hex<32>("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC30")));
  EXPECT_FALSE(Point::from_x_only(ByteArray<33>{}));
  EXPECT_FALSE(Point::from_x_only(ByteArray<32>{}));  // no point has x = 0
}

TEST(Point, XScalarSubtractsNOnceForLargeX) {
  // Find the first x in [n, p) that lies on the curve: the case where an
  // ECDSA r differs from the nonce's x.
  Oracle o;
  // Starting from x = n, x is increased one step at a time until from_x_only finds a point, for at
  // most 1000 tries.
  ByteArray<32> x = hex<32>(kNHex);
  std::optional<Point> p;
  for (int i = 0; i < 1000 && !p; ++i) {
    p = Point::from_x_only(x);
    if (!p) {
      // Big-endian increment: bump byte j, and move on to the more significant byte only when the
      // bump wraps to zero. So ...41 becomes ...42, while ...FF becomes ...00 with a carry into
      // the next byte.
      for (int j = 31; j >= 0 && ++x[static_cast<std::size_t>(j)] == 0; --j) {
      }
    }
  }
  ASSERT_TRUE(p) << "no point with x in [n, n + 1000)";
  EXPECT_EQ(p->x_bytes(), x);
  // Here x is at least n and below p, and p is below 2n, so x_scalar must be exactly x − n. The
  // oracle and from_bytes_reduced both confirm it.
  EXPECT_EQ(p->x_scalar().to_bytes(), o.mod(x));
  EXPECT_EQ(p->x_scalar().to_bytes(), Scalar::from_bytes_reduced(x).to_bytes());
}

TEST(Point, EqualityComparesPoints) {
  const Point a = Point::base_mul(Scalar::from_u64(5));
  // b comes from general multiplication and a from base_mul; the two paths must compare equal.
  const Point b = Point::generator() * Scalar::from_u64(5);
  const Point c = Point::base_mul(Scalar::from_u64(6));
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  // a and −a share x, so equality must also compare y.
  EXPECT_FALSE(a == -a);  // same x, other y
  EXPECT_EQ(Point::identity(), Point::identity());
}

}  // namespace secp256k1_test
}  // namespace velto::crypto
