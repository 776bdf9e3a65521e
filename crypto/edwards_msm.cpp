#include "crypto/edwards_msm.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "crypto/error.hpp"

namespace velto::crypto::edwards {
namespace {

using namespace fe25519;

// sqrt(-1) = 2^((p - 1) / 4), little-endian.
constexpr ByteArray<32> kSqrtM1Bytes = {
    0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f, 0xad, 0x06, 0x18, 0x43, 0x2f,
    0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00, 0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b,
};
// 1 / sqrt(a - d) with a = -1, the root RFC 9496 names, little-endian.
constexpr ByteArray<32> kInvSqrtAMinusDBytes = {
    0xea, 0x40, 0x5d, 0x80, 0xaa, 0xfd, 0xc8, 0x99, 0xbe, 0x72, 0x41, 0x5a, 0x17, 0x16, 0x2f, 0x9d,
    0x40, 0xd8, 0x01, 0xfe, 0x91, 0x7b, 0xc2, 0x16, 0xa2, 0xfc, 0xaf, 0xcf, 0x05, 0x89, 0x6c, 0x78,
};

const Fe kD = fe_from_bytes(kEdwardsD.data());
const Fe kD2 = fe_carry(fe_add(kD, kD));
const Fe kSqrtM1 = fe_from_bytes(kSqrtM1Bytes.data());
const Fe kInvSqrtAMinusD = fe_from_bytes(kInvSqrtAMinusDBytes.data());

// The intermediate forms of the ref10-style formulas (a = -1):
// projective (X : Y : Z); "completed" ((X : Z), (Y : T)) with x = X/Z and
// y = Y/T, which additions and doublings produce; and a point prepared as
// the second operand of additions.
struct P2 {
  Fe X, Y, Z;
};
struct P1P1 {
  Fe X, Y, Z, T;
};
struct Cached {
  Fe YpX, YmX, Z, T2d;
};

// Every component of a completed point is below 2^54, which fe_mul takes.
VELTO_FE_INLINE P2 to_p2(const P1P1& p) noexcept {
  return P2{fe_mul(p.X, p.T), fe_mul(p.Y, p.Z), fe_mul(p.Z, p.T)};
}

VELTO_FE_INLINE ExtPoint to_p3(const P1P1& p) noexcept {
  return ExtPoint{fe_mul(p.X, p.T), fe_mul(p.Y, p.Z), fe_mul(p.Z, p.T), fe_mul(p.X, p.Y)};
}

VELTO_FE_INLINE P2 p3_to_p2(const ExtPoint& p) noexcept { return P2{p.X, p.Y, p.Z}; }

VELTO_FE_INLINE Cached to_cached(const ExtPoint& p) noexcept {
  return Cached{fe_carry(fe_add(p.Y, p.X)), fe_carry(fe_sub(p.Y, p.X)), p.Z, fe_mul(p.T, kD2)};
}

// 2p: 4 squarings and, on conversion, 3 or 4 multiplications.
VELTO_FE_INLINE P1P1 dbl_p2(const P2& p) noexcept {
  const Fe xx = fe_sqr(p.X);
  const Fe yy = fe_sqr(p.Y);
  const Fe zz = fe_sqr(p.Z);
  const Fe xy2 = fe_sqr(fe_add(p.X, p.Y));
  P1P1 r;
  r.Y = fe_add(yy, xx);
  r.Z = fe_sub(yy, xx);
  r.X = fe_sub(xy2, r.Y);
  r.T = fe_sub(fe_add(zz, zz), fe_carry(r.Z));
  return r;
}

// p + q (negate: p - q) with the unified formulas, complete on this curve.
template <bool negate>
VELTO_FE_INLINE P1P1 add_cached(const ExtPoint& p, const Cached& q) noexcept {
  const Fe a = fe_mul(fe_add(p.Y, p.X), negate ? q.YmX : q.YpX);
  const Fe b = fe_mul(fe_sub(p.Y, p.X), negate ? q.YpX : q.YmX);
  const Fe c = fe_mul(p.T, q.T2d);
  const Fe zz = fe_mul(p.Z, q.Z);
  const Fe d = fe_add(zz, zz);
  P1P1 r;
  r.X = fe_sub(a, b);
  r.Y = fe_add(a, b);
  r.Z = negate ? fe_sub(d, c) : fe_add(d, c);
  r.T = negate ? fe_add(d, c) : fe_sub(d, c);
  return r;
}

// 2^n p, the last doubling going back to extended form.
ExtPoint dbl_n(const ExtPoint& p, unsigned n) noexcept {
  if (n == 0) return p;
  P2 q = p3_to_p2(p);
  for (unsigned i = 1; i < n; ++i) q = to_p2(dbl_p2(q));
  return to_p3(dbl_p2(q));
}

// (was_square, r) of RFC 9496's SQRT_RATIO_M1: r = sqrt(u / v) when that
// exists, else sqrt(i u / v); r is the non-negative root. 0 / v gives
// (true, 0) and u / 0 gives (false, 0).
struct SqrtRatio {
  bool was_square;
  Fe r;
};

SqrtRatio sqrt_ratio_m1(const Fe& u, const Fe& v) noexcept {
  const Fe v3 = fe_mul(fe_sqr(v), v);
  const Fe v7 = fe_mul(fe_sqr(v3), v);
  Fe r = fe_mul(fe_mul(u, v3), fe_pow_p58(fe_mul(u, v7)));
  const Fe check = fe_mul(v, fe_sqr(r));
  const Fe u_neg = fe_neg(u);
  const bool correct = fe_equal(check, u);
  const bool flipped = fe_equal(check, u_neg);
  const bool flipped_i = fe_equal(check, fe_mul(u_neg, kSqrtM1));
  if (flipped || flipped_i) r = fe_mul(r, kSqrtM1);
  if (fe_is_negative(r)) r = fe_neg(r);
  return SqrtRatio{correct || flipped, r};
}

// ---- Scalar recodings ----------------------------------------------------------

// The scalar as five little-endian 64-bit words (the fifth zero), so that a
// window may read past bit 255.
std::array<u64, 6> scalar_words(const EdScalar& k) noexcept {
  std::array<u64, 6> w{};
  const ByteSpan b = k.as_span();
  for (std::size_t i = 0; i < 4; ++i) w[i] = load64_le(b.data() + 8 * i);
  return w;
}

// Bits [start, start + width) of the words, width <= 32.
u64 bits_at(const std::array<u64, 6>& w, std::size_t start, unsigned width) noexcept {
  const std::size_t idx = start / 64;
  const std::size_t off = start % 64;
  u64 v = w[idx] >> off;
  if (off + width > 64) v |= w[idx + 1] << (64 - off);
  return v & ((u64{1} << width) - 1);
}

constexpr unsigned kNafWidth = 5;
constexpr std::size_t kNafTable = std::size_t{1} << (kNafWidth - 2);  // P, 3P, ..., 15P
constexpr std::size_t kNafDigits = 256;
using Naf = std::array<std::int8_t, kNafDigits>;

// Width-5 NAF: digits odd in (-16, 16), at least 4 zeros after each non-zero
// digit; Σ naf[i] 2^i = k. k < l < 2^253 leaves room for the final carry.
void wnaf(const EdScalar& k, Naf& naf) noexcept {
  const std::array<u64, 6> w = scalar_words(k);
  naf.fill(0);
  constexpr u64 kWidth = u64{1} << kNafWidth;
  u64 carry = 0;
  std::size_t pos = 0;
  while (pos < kNafDigits) {
    const u64 window = carry + bits_at(w, pos, kNafWidth);
    if ((window & 1) == 0) {
      ++pos;
      continue;
    }
    if (window < kWidth / 2) {
      carry = 0;
      naf[pos] = static_cast<std::int8_t>(window);
    } else {
      carry = 1;
      naf[pos] = static_cast<std::int8_t>(static_cast<std::int64_t>(window) - static_cast<std::int64_t>(kWidth));
    }
    pos += kNafWidth;
  }
}

// ---- The two methods ---------------------------------------------------------------

ExtPoint straus(std::span<const EdScalar> scalars, std::span<const ExtPoint> points) {
  const std::size_t n = scalars.size();
  std::vector<std::array<Cached, kNafTable>> tables(n);
  std::vector<Naf> nafs(n);
  std::size_t top = 0;
  bool any = false;
  for (std::size_t j = 0; j < n; ++j) {
    wnaf(scalars[j], nafs[j]);
    for (std::size_t i = kNafDigits; i-- > 0;) {
      if (nafs[j][i] != 0) {
        if (!any || i > top) top = i;
        any = true;
        break;
      }
    }
    const Cached twice = to_cached(dbl_n(points[j], 1));
    ExtPoint odd = points[j];
    tables[j][0] = to_cached(odd);
    for (std::size_t m = 1; m < kNafTable; ++m) {
      odd = to_p3(add_cached<false>(odd, twice));
      tables[j][m] = to_cached(odd);
    }
  }
  if (!any) return identity();

  // The accumulator stays projective between doublings; only an addition
  // needs its T.
  P2 acc = p3_to_p2(identity());
  P1P1 t{};
  for (std::size_t i = top + 1; i-- > 0;) {
    t = dbl_p2(acc);
    for (std::size_t j = 0; j < n; ++j) {
      const int d = nafs[j][i];
      if (d == 0) continue;
      const ExtPoint u = to_p3(t);
      t = d > 0 ? add_cached<false>(u, tables[j][static_cast<std::size_t>(d / 2)])
                : add_cached<true>(u, tables[j][static_cast<std::size_t>(-d / 2)]);
    }
    acc = to_p2(t);
  }
  return to_p3(t);
}

// The bucket window for n terms: roughly where the n additions into buckets
// and the 2^c bucket additions per window balance.
unsigned pippenger_window(std::size_t n) noexcept {
  if (n < 32) return 4;
  if (n < 96) return 5;
  if (n < 288) return 6;
  if (n < 800) return 7;
  if (n < 2000) return 8;
  if (n < 5000) return 9;
  if (n < 12000) return 10;
  return 11;
}

ExtPoint pippenger(std::span<const EdScalar> scalars, std::span<const ExtPoint> points) {
  const std::size_t n = scalars.size();
  if (n == 0) return identity();
  const unsigned c = pippenger_window(n);
  // Signed digits in [-2^(c-1), 2^(c-1)): ceil(253 / c) windows cover
  // k < 2^253, one more takes the last carry.
  const std::size_t windows = (253 + c - 1) / c + 1;
  const std::int32_t half = std::int32_t{1} << (c - 1);
  std::vector<std::int32_t> digits(n * windows);
  std::vector<Cached> cached(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::array<u64, 6> w = scalar_words(scalars[j]);
    std::int32_t carry = 0;
    for (std::size_t win = 0; win < windows; ++win) {
      std::int32_t d = static_cast<std::int32_t>(bits_at(w, win * c, c)) + carry;
      carry = d >= half ? 1 : 0;
      d -= carry << c;
      digits[j * windows + win] = d;
    }
    cached[j] = to_cached(points[j]);
  }

  const std::size_t bucket_count = static_cast<std::size_t>(half);
  std::vector<ExtPoint> buckets(bucket_count);
  std::vector<std::uint8_t> filled(bucket_count);
  ExtPoint acc = identity();
  bool acc_set = false;
  for (std::size_t win = windows; win-- > 0;) {
    if (acc_set) acc = dbl_n(acc, c);
    std::fill(filled.begin(), filled.end(), std::uint8_t{0});
    for (std::size_t j = 0; j < n; ++j) {
      const std::int32_t d = digits[j * windows + win];
      if (d == 0) continue;
      const std::size_t b = static_cast<std::size_t>(d > 0 ? d : -d) - 1;
      if (filled[b] == 0) {
        buckets[b] = d > 0 ? points[j] : neg(points[j]);
        filled[b] = 1;
      } else {
        buckets[b] = to_p3(d > 0 ? add_cached<false>(buckets[b], cached[j]) : add_cached<true>(buckets[b], cached[j]));
      }
    }
    // Σ (b + 1)·bucket[b] as a sum of running sums from the top bucket down.
    ExtPoint running{};
    ExtPoint sum{};
    bool running_set = false;
    bool sum_set = false;
    for (std::size_t b = bucket_count; b-- > 0;) {
      if (filled[b] != 0) {
        running = running_set ? add(running, buckets[b]) : buckets[b];
        running_set = true;
      }
      if (running_set) {
        sum = sum_set ? add(sum, running) : running;
        sum_set = true;
      }
    }
    if (sum_set) {
      acc = acc_set ? add(acc, sum) : sum;
      acc_set = true;
    }
  }
  return acc;
}

}  // namespace

ExtPoint identity() noexcept { return ExtPoint{fe_zero(), fe_one(), fe_one(), fe_zero()}; }

ExtPoint from_ed25519_trusted(const ByteArray<32>& enc) {
  const Fe one = fe_one();
  const Fe y = fe_from_bytes(enc.data());
  const Fe yy = fe_sqr(y);
  // x² = (y² − 1) / (d y² + 1).
  const Fe u = fe_carry(fe_sub(yy, one));
  const Fe v = fe_carry(fe_add(fe_mul(yy, kD), one));
  const SqrtRatio root = sqrt_ratio_m1(u, v);
  if (!root.was_square) panic("edwards25519: a stored point encoding does not decode. Bug!");
  const bool sign = (enc[31] >> 7) != 0;
  const Fe x = sign ? fe_neg(root.r) : root.r;
  return ExtPoint{x, y, one, fe_mul(x, y)};
}

ByteArray<32> to_ed25519(const ExtPoint& p) noexcept {
  const Fe z_inv = fe_invert(p.Z);
  const Fe x = fe_mul(p.X, z_inv);
  ByteArray<32> out = fe_bytes(fe_mul(p.Y, z_inv));
  if (fe_is_negative(x)) out[31] |= 0x80;
  return out;
}

std::optional<ExtPoint> from_ristretto(const ByteArray<32>& enc) noexcept {
  const Fe s = fe_from_bytes(enc.data());
  // Canonical (below p, top bit clear) and non-negative.
  if (fe_bytes(s) != enc || (enc[0] & 1) != 0) return std::nullopt;
  const Fe one = fe_one();
  const Fe ss = fe_sqr(s);
  const Fe u1 = fe_carry(fe_sub(one, ss));
  const Fe u2 = fe_carry(fe_add(one, ss));
  const Fe u2_sqr = fe_sqr(u2);
  const Fe v = fe_carry(fe_sub(fe_neg(fe_mul(kD, fe_sqr(u1))), u2_sqr));
  const SqrtRatio inv = sqrt_ratio_m1(one, fe_mul(v, u2_sqr));
  const Fe den_x = fe_mul(inv.r, u2);
  const Fe den_y = fe_mul(fe_mul(inv.r, den_x), v);
  Fe x = fe_mul(fe_add(s, s), den_x);
  if (fe_is_negative(x)) x = fe_neg(x);
  const Fe y = fe_mul(u1, den_y);
  const Fe t = fe_mul(x, y);
  if (!inv.was_square || fe_is_negative(t) || fe_is_zero(y)) return std::nullopt;
  return ExtPoint{x, y, one, t};
}

ByteArray<32> to_ristretto(const ExtPoint& p) noexcept {
  const Fe u1 = fe_mul(fe_add(p.Z, p.Y), fe_sub(p.Z, p.Y));
  const Fe u2 = fe_mul(p.X, p.Y);
  const SqrtRatio inv = sqrt_ratio_m1(fe_one(), fe_mul(u1, fe_sqr(u2)));
  const Fe den1 = fe_mul(inv.r, u1);
  const Fe den2 = fe_mul(inv.r, u2);
  const Fe z_inv = fe_mul(fe_mul(den1, den2), p.T);
  const bool rotate = fe_is_negative(fe_mul(p.T, z_inv));
  const Fe x = rotate ? fe_mul(p.Y, kSqrtM1) : p.X;
  Fe y = rotate ? fe_mul(p.X, kSqrtM1) : p.Y;
  const Fe den_inv = rotate ? fe_mul(den1, kInvSqrtAMinusD) : den2;
  if (fe_is_negative(fe_mul(x, z_inv))) y = fe_neg(y);
  Fe s = fe_mul(den_inv, fe_carry(fe_sub(p.Z, y)));
  if (fe_is_negative(s)) s = fe_neg(s);
  return fe_bytes(s);
}

ExtPoint add(const ExtPoint& a, const ExtPoint& b) noexcept { return to_p3(add_cached<false>(a, to_cached(b))); }

ExtPoint dbl(const ExtPoint& a) noexcept { return dbl_n(a, 1); }

ExtPoint neg(const ExtPoint& a) noexcept { return ExtPoint{fe_neg(a.X), a.Y, a.Z, fe_neg(a.T)}; }

bool equal(const ExtPoint& a, const ExtPoint& b) noexcept {
  return fe_equal(fe_mul(a.X, b.Z), fe_mul(b.X, a.Z)) && fe_equal(fe_mul(a.Y, b.Z), fe_mul(b.Y, a.Z));
}

ExtPoint multi_mul(MsmMethod method, std::span<const EdScalar> scalars, std::span<const ExtPoint> points) {
  if (scalars.size() != points.size()) panic("assertion failed: scalars.size() == points.size()");
  return method == MsmMethod::straus ? straus(scalars, points) : pippenger(scalars, points);
}

ExtPoint multi_mul(std::span<const EdScalar> scalars, std::span<const ExtPoint> points) {
  return multi_mul(scalars.size() < kPippengerFrom ? MsmMethod::straus : MsmMethod::pippenger, scalars, points);
}

}  // namespace velto::crypto::edwards
