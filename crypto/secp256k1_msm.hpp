// Variable-time secp256k1 arithmetic for public inputs only: field elements
// modulo p = 2^256 − 2^32 − 977, Jacobian points and the multi-scalar
// multiplication behind Point::multi_mul.
//
// Nothing here runs in constant time: branches and table indices follow the
// values (zero tests, wNAF digits, bucket indices). Never pass a secret.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/bytes.hpp"
#include "crypto/secp256k1.hpp"
#include "crypto/secp256k1_lanes.hpp"

namespace velto::crypto::secp256k1_vartime {

// An integer modulo p in five limbs of 52 bits (the top one 48 bits), least
// significant first, kept loosely reduced: every limb below 2^53 and the top
// one below 2^49, so that sums of products fit 128 bits without carries. The
// value is congruent to the element but may exceed p until normalized().
struct Fe {
  std::array<std::uint64_t, 5> n{};

  static Fe from_u64(std::uint64_t x) noexcept { return Fe{{x & ((std::uint64_t{1} << 52) - 1), x >> 52, 0, 0, 0}}; }
  // 32 bytes big-endian, taken as they are (a value of p or more is fine).
  static Fe from_bytes(const std::uint8_t* be) noexcept;
  // The canonical value, 32 bytes big-endian.
  ByteArray<32> to_bytes() const noexcept;
  // The same value with limbs fully carried and reduced below p.
  Fe normalized() const noexcept;
  bool is_zero() const noexcept { return normalized().n == std::array<std::uint64_t, 5>{}; }
  friend bool operator==(const Fe& a, const Fe& b) noexcept { return a.normalized().n == b.normalized().n; }
};

namespace detail {

using u128 = unsigned __int128;

inline constexpr std::uint64_t kMask52 = (std::uint64_t{1} << 52) - 1;
inline constexpr std::uint64_t kMask48 = (std::uint64_t{1} << 48) - 1;
// 2^256 mod p, and 2^260 mod p (the weight of limb 5 of a product).
inline constexpr std::uint64_t kC = 0x1000003D1ULL;
inline constexpr std::uint64_t kR = kC << 4;
// 4p limb by limb: above every limb of a loosely reduced value.
inline constexpr std::array<std::uint64_t, 5> kFourP = {0xFFFFEFFFFFC2FULL * 4, kMask52 * 4, kMask52 * 4, kMask52 * 4,
                                                        kMask48 * 4};

// A full carry pass from the lowest limb up, bits from 2^256 up folded back
// in as multiples of C. Two passes over a loose value give limbs below 2^52
// and a top limb below 2^48.
[[gnu::always_inline]] inline Fe carry(Fe r) noexcept {
  r.n[1] += r.n[0] >> 52;
  r.n[0] &= kMask52;
  r.n[2] += r.n[1] >> 52;
  r.n[1] &= kMask52;
  r.n[3] += r.n[2] >> 52;
  r.n[2] &= kMask52;
  r.n[4] += r.n[3] >> 52;
  r.n[3] &= kMask52;
  r.n[0] += (r.n[4] >> 48) * kC;
  r.n[4] &= kMask48;
  return r;
}

// One carry step on all limbs at once (short latency) for limbs below 2^56:
// the result has limbs below 2^53 and the top one below 2^49.
[[gnu::always_inline]] inline Fe carry_once(const Fe& a) noexcept {
  Fe r;
  r.n[0] = (a.n[0] & kMask52) + (a.n[4] >> 48) * kC;
  r.n[1] = (a.n[1] & kMask52) + (a.n[0] >> 52);
  r.n[2] = (a.n[2] & kMask52) + (a.n[1] >> 52);
  r.n[3] = (a.n[3] & kMask52) + (a.n[2] >> 52);
  r.n[4] = (a.n[4] & kMask48) + (a.n[3] >> 52);
  return r;
}

}  // namespace detail

[[gnu::always_inline]] inline Fe operator+(const Fe& a, const Fe& b) noexcept {
  return detail::carry_once(Fe{{a.n[0] + b.n[0], a.n[1] + b.n[1], a.n[2] + b.n[2], a.n[3] + b.n[3], a.n[4] + b.n[4]}});
}

[[gnu::always_inline]] inline Fe operator-(const Fe& a, const Fe& b) noexcept {
  // a + 4p − b: no limb goes negative.
  using detail::kFourP;
  return detail::carry_once(Fe{{a.n[0] + kFourP[0] - b.n[0], a.n[1] + kFourP[1] - b.n[1], a.n[2] + kFourP[2] - b.n[2],
                                a.n[3] + kFourP[3] - b.n[3], a.n[4] + kFourP[4] - b.n[4]}});
}

inline Fe operator-(const Fe& a) noexcept { return Fe{} - a; }

namespace detail {

// The product's column sums c[0..8] (each below 2^111) reduced to the loose
// form: the high columns carried into 52-bit limbs h, added back as h·2^260 ≡
// h·R, then the low columns carried, and the bits from 2^256 up folded in as
// multiples of C.
[[gnu::always_inline]] inline Fe reduce(u128 c0, u128 c1, u128 c2, u128 c3, u128 c4, u128 c5, u128 c6, u128 c7,
                                        u128 c8) noexcept {
  c6 += c5 >> 52;
  c7 += c6 >> 52;
  c8 += c7 >> 52;
  const std::uint64_t h0 = static_cast<std::uint64_t>(c5) & kMask52;
  const std::uint64_t h1 = static_cast<std::uint64_t>(c6) & kMask52;
  const std::uint64_t h2 = static_cast<std::uint64_t>(c7) & kMask52;
  const std::uint64_t h3 = static_cast<std::uint64_t>(c8) & kMask52;
  const std::uint64_t h4 = static_cast<std::uint64_t>(c8 >> 52);  // below 2^60
  c0 += static_cast<u128>(h0) * kR;
  c1 += static_cast<u128>(h1) * kR + (c0 >> 52);
  c2 += static_cast<u128>(h2) * kR + (c1 >> 52);
  c3 += static_cast<u128>(h3) * kR + (c2 >> 52);
  c4 += static_cast<u128>(h4) * kR + (c3 >> 52);
  Fe r;
  r.n[1] = static_cast<std::uint64_t>(c1) & kMask52;
  r.n[2] = static_cast<std::uint64_t>(c2) & kMask52;
  r.n[3] = static_cast<std::uint64_t>(c3) & kMask52;
  r.n[4] = static_cast<std::uint64_t>(c4) & kMask48;
  // c4 >> 48 is below 2^64; times C below 2^97.
  const u128 low = (static_cast<u128>(static_cast<std::uint64_t>(c4 >> 48)) * kC) +
                   (static_cast<std::uint64_t>(c0) & kMask52);
  r.n[0] = static_cast<std::uint64_t>(low) & kMask52;
  r.n[1] += static_cast<std::uint64_t>(low >> 52);
  return r;
}

[[gnu::always_inline]] inline u128 m(std::uint64_t x, std::uint64_t y) noexcept { return static_cast<u128>(x) * y; }

}  // namespace detail

[[gnu::always_inline]] inline Fe operator*(const Fe& a, const Fe& b) noexcept {
  using detail::m;
  const auto& x = a.n;
  const auto& y = b.n;
  return detail::reduce(m(x[0], y[0]),                                                              //
                        m(x[0], y[1]) + m(x[1], y[0]),                                              //
                        m(x[0], y[2]) + m(x[1], y[1]) + m(x[2], y[0]),                              //
                        m(x[0], y[3]) + m(x[1], y[2]) + m(x[2], y[1]) + m(x[3], y[0]),              //
                        m(x[0], y[4]) + m(x[1], y[3]) + m(x[2], y[2]) + m(x[3], y[1]) + m(x[4], y[0]),  //
                        m(x[1], y[4]) + m(x[2], y[3]) + m(x[3], y[2]) + m(x[4], y[1]),              //
                        m(x[2], y[4]) + m(x[3], y[3]) + m(x[4], y[2]),                              //
                        m(x[3], y[4]) + m(x[4], y[3]),                                              //
                        m(x[4], y[4]));
}

[[gnu::always_inline]] inline Fe square(const Fe& a) noexcept {
  using detail::m;
  const auto& x = a.n;
  const std::uint64_t d0 = 2 * x[0];
  const std::uint64_t d1 = 2 * x[1];
  const std::uint64_t d2 = 2 * x[2];
  const std::uint64_t d3 = 2 * x[3];
  return detail::reduce(m(x[0], x[0]),                         //
                        m(d0, x[1]),                           //
                        m(d0, x[2]) + m(x[1], x[1]),           //
                        m(d0, x[3]) + m(d1, x[2]),             //
                        m(d0, x[4]) + m(d1, x[3]) + m(x[2], x[2]),  //
                        m(d1, x[4]) + m(d2, x[3]),             //
                        m(d2, x[4]) + m(x[3], x[3]),           //
                        m(d3, x[4]),                           //
                        m(x[4], x[4]));
}

// a^(p−2), the inverse for a non-zero a; 0 for 0.
Fe invert(const Fe& a) noexcept;

// A square root of a (a^((p+1)/4), which is one since p ≡ 3 mod 4), or
// nothing when a is not a square. Which of the two roots comes back is
// unspecified.
std::optional<Fe> sqrt(const Fe& a) noexcept;

// sqrt(a) and sqrt(b), both exponentiations in the lanes of one kernel call
// where the machine has AVX-512 IFMA (BM_FieldSqrtPair: about 0.75 of one
// scalar root for the two), one after the other otherwise.
std::array<std::optional<Fe>, 2> sqrt_pair(const Fe& a, const Fe& b) noexcept;

// The canonical value of 32 big-endian bytes, or nothing when they are p or
// more.
std::optional<Fe> fe_from_canonical_bytes(const std::uint8_t* be) noexcept;

// A point of the curve in Jacobian coordinates: (X/Z², Y/Z³), or the identity.
struct Jacobian {
  Fe x, y, z;
  bool infinity = true;
};

struct Affine {
  Fe x, y;
};

Jacobian to_jacobian(const Affine& a) noexcept;
Jacobian dbl(const Jacobian& a) noexcept;
// a + b for b affine; a may be the identity, b may equal ±a.
Jacobian add_mixed(const Jacobian& a, const Affine& b) noexcept;
// a + b; either may be the identity, b may equal ±a.
Jacobian add(const Jacobian& a, const Jacobian& b) noexcept;
// Whether two Jacobian points are the same point.
bool same_point(const Jacobian& a, const Jacobian& b) noexcept;

// The affine coordinates of a point other than the identity (panics on it),
// read from its uncompressed serialisation.
Affine affine_of(const Point& p);
// The Point of a Jacobian point: one inversion, then libsecp256k1's parser
// (which also checks that the result lies on the curve).
Point to_point(const Jacobian& p);

// The two algorithms behind Point::multi_mul, for tests and benchmarks; both
// give Σ scalars[i]·points[i] and panic when the spans differ in length.
Point multi_mul_strauss(std::span<const Scalar> scalars, std::span<const Point> points);
Point multi_mul_pippenger(std::span<const Scalar> scalars, std::span<const Point> points);

// The sum in the lanes of the AVX-512 IFMA kernel (secp256k1_lanes.hpp): the
// terms, longest scalars first, dealt to eight lanes (term j to lane j mod 8,
// slot j / 8), each lane with its own accumulator; all lanes walk the same
// signed fixed-width windows, double together and add their slot's table
// entry together, and the eight partial sums are added at the end. Nothing
// comes back when an addition inside a lane met equal or opposite points
// (its Z is then 0): the caller recomputes the sum with multi_mul_strauss.
// Only callable when lanes_available() (panics otherwise), and when the spans
// have the same length.
std::optional<Point> try_multi_mul_lanes(std::span<const Scalar> scalars, std::span<const Point> points);
// try_multi_mul_lanes, or multi_mul_strauss where it gives nothing.
Point multi_mul_lanes(std::span<const Scalar> scalars, std::span<const Point> points);
// Whether this machine runs the lane kernel (checked once per process).
bool lanes_available() noexcept;

// Eight elements into the lanes (carried first) and back.
secp256k1_lanes::FeLanes to_lanes(const std::array<Fe, secp256k1_lanes::kLanes>& in) noexcept;
std::array<Fe, secp256k1_lanes::kLanes> from_lanes(const secp256k1_lanes::FeLanes& in) noexcept;

// Point::multi_mul: the lanes where the machine has them and the size is in
// [kLanesFrom, kLanesTo], otherwise Strauss below kPippengerFrom terms and
// the buckets from it on.
Point multi_mul(std::span<const Scalar> scalars, std::span<const Point> points);

// From this many terms on, multi_mul takes the bucket method (the two take
// about the same time at 160 terms in BM_MultiMulStrauss/Pippenger; Strauss
// wins below by up to 1.8×, the buckets above by up to 1.5× at 512).
inline constexpr std::size_t kPippengerFrom = 160;
// The sizes for which multi_mul takes the lanes where it can (BM_MultiMulLanes
// against BM_MultiMulStrauss and BM_MultiMulPippenger: one term is faster in
// Strauss; the lanes are 1.1× Strauss at 2 terms, 2–3.5× from 9 to 61, and
// 2–4× the buckets from 160 to 4096 terms).
inline constexpr std::size_t kLanesFrom = 2;
inline constexpr std::size_t kLanesTo = 4096;

}  // namespace velto::crypto::secp256k1_vartime
