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
#include <span>

#include "crypto/bytes.hpp"
#include "crypto/secp256k1.hpp"

namespace velto::crypto::secp256k1_vartime {

// An integer modulo p as four 64-bit words, least significant first. Any
// value below 2^256 is accepted as input; results are below 2^256 but not
// always below p until normalized().
struct Fe {
  std::array<std::uint64_t, 4> v{};

  static Fe from_u64(std::uint64_t x) noexcept { return Fe{{x, 0, 0, 0}}; }
  // 32 bytes big-endian, taken as they are (a value of p or more is fine).
  static Fe from_bytes(const std::uint8_t* be) noexcept;
  // The canonical value, 32 bytes big-endian.
  ByteArray<32> to_bytes() const noexcept;
  // The same value reduced below p.
  Fe normalized() const noexcept;
  bool is_zero() const noexcept { return normalized().v == std::array<std::uint64_t, 4>{}; }
  friend bool operator==(const Fe& a, const Fe& b) noexcept { return a.normalized().v == b.normalized().v; }
};

namespace detail {

using u128 = unsigned __int128;

// 2^256 mod p.
inline constexpr std::uint64_t kC = 0x1000003D1ULL;

// r += c·2^0 through all four words; returns the carry out of the top word.
inline std::uint64_t add_word(Fe& r, std::uint64_t c) noexcept {
  u128 t = c;
  for (auto& w : r.v) {
    t += w;
    w = static_cast<std::uint64_t>(t);
    t >>= 64;
  }
  return static_cast<std::uint64_t>(t);
}

// r −= c through all four words; returns the borrow out of the top word.
inline std::uint64_t sub_word(Fe& r, std::uint64_t c) noexcept {
  std::uint64_t borrow = c;
  for (auto& w : r.v) {
    const u128 t = static_cast<u128>(w) - borrow;
    w = static_cast<std::uint64_t>(t);
    borrow = static_cast<std::uint64_t>(t >> 64) & 1;
  }
  return borrow;
}

}  // namespace detail

inline Fe operator+(const Fe& a, const Fe& b) noexcept {
  Fe r;
  detail::u128 t = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    t += static_cast<detail::u128>(a.v[i]) + b.v[i];
    r.v[i] = static_cast<std::uint64_t>(t);
    t >>= 64;
  }
  // A carry is 2^256 ≡ C. Folding it in (without a branch: carries are
  // random) carries again only when r ends up below C, which is rare.
  if (detail::add_word(r, detail::kC & (0 - static_cast<std::uint64_t>(t))) != 0) detail::add_word(r, detail::kC);
  return r;
}

inline Fe operator-(const Fe& a, const Fe& b) noexcept {
  Fe r;
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const detail::u128 t = static_cast<detail::u128>(a.v[i]) - b.v[i] - borrow;
    r.v[i] = static_cast<std::uint64_t>(t);
    borrow = static_cast<std::uint64_t>(t >> 64) & 1;
  }
  // A borrow added 2^256 ≡ C too much: take C off (without a branch, the
  // borrows are random), and once more in the rare case that this borrows.
  if (detail::sub_word(r, detail::kC & (0 - borrow)) != 0) detail::sub_word(r, detail::kC);
  return r;
}

inline Fe operator-(const Fe& a) noexcept { return Fe{} - a; }

namespace detail {

// Column sums of a 512-bit product into a 192-bit accumulator (lo, hi).
struct Columns {
  std::uint64_t t[8];
  u128 lo = 0;
  std::uint64_t hi = 0;

  void mac(std::uint64_t x, std::uint64_t y) noexcept {
    const u128 p = static_cast<u128>(x) * y;
    lo += p;
    hi += lo < p;
  }
  void mac2(std::uint64_t x, std::uint64_t y) noexcept {
    const u128 p = static_cast<u128>(x) * y;
    lo += p;
    hi += lo < p;
    lo += p;
    hi += lo < p;
  }
  void next(std::size_t k) noexcept {
    t[k] = static_cast<std::uint64_t>(lo);
    lo = (lo >> 64) | (static_cast<u128>(hi) << 64);
    hi = 0;
  }
  void last() noexcept {
    next(6);
    t[7] = static_cast<std::uint64_t>(lo);
  }
};

// The 512-bit value t reduced below 2^256 (not always below p).
inline Fe reduce(const std::uint64_t (&t)[8]) noexcept {
  // hi·2^256 + lo ≡ hi·C + lo.
  Fe r;
  u128 acc = 0;
#pragma GCC unroll 4
  for (std::size_t i = 0; i < 4; ++i) {
    acc += static_cast<u128>(t[i + 4]) * detail::kC + t[i];
    r.v[i] = static_cast<std::uint64_t>(acc);
    acc >>= 64;
  }
  // acc < 2^34 is what overflowed: fold acc·C (below 2^67) in once more. If
  // that carries, r is now below 2^67 and adding C cannot carry again.
  const u128 top = acc * detail::kC;
  u128 s = static_cast<u128>(r.v[0]) + static_cast<std::uint64_t>(top);
  r.v[0] = static_cast<std::uint64_t>(s);
  s = (s >> 64) + r.v[1] + static_cast<std::uint64_t>(top >> 64);
  r.v[1] = static_cast<std::uint64_t>(s);
  s = (s >> 64) + r.v[2];
  r.v[2] = static_cast<std::uint64_t>(s);
  s = (s >> 64) + r.v[3];
  r.v[3] = static_cast<std::uint64_t>(s);
  if ((s >> 64) != 0) detail::add_word(r, detail::kC);
  return r;
}

}  // namespace detail

inline Fe operator*(const Fe& a, const Fe& b) noexcept {
  detail::Columns c;
  c.mac(a.v[0], b.v[0]);
  c.next(0);
  c.mac(a.v[0], b.v[1]);
  c.mac(a.v[1], b.v[0]);
  c.next(1);
  c.mac(a.v[0], b.v[2]);
  c.mac(a.v[1], b.v[1]);
  c.mac(a.v[2], b.v[0]);
  c.next(2);
  c.mac(a.v[0], b.v[3]);
  c.mac(a.v[1], b.v[2]);
  c.mac(a.v[2], b.v[1]);
  c.mac(a.v[3], b.v[0]);
  c.next(3);
  c.mac(a.v[1], b.v[3]);
  c.mac(a.v[2], b.v[2]);
  c.mac(a.v[3], b.v[1]);
  c.next(4);
  c.mac(a.v[2], b.v[3]);
  c.mac(a.v[3], b.v[2]);
  c.next(5);
  c.mac(a.v[3], b.v[3]);
  c.last();
  return detail::reduce(c.t);
}

inline Fe square(const Fe& a) noexcept {
  detail::Columns c;
  c.mac(a.v[0], a.v[0]);
  c.next(0);
  c.mac2(a.v[0], a.v[1]);
  c.next(1);
  c.mac2(a.v[0], a.v[2]);
  c.mac(a.v[1], a.v[1]);
  c.next(2);
  c.mac2(a.v[0], a.v[3]);
  c.mac2(a.v[1], a.v[2]);
  c.next(3);
  c.mac2(a.v[1], a.v[3]);
  c.mac(a.v[2], a.v[2]);
  c.next(4);
  c.mac2(a.v[2], a.v[3]);
  c.next(5);
  c.mac(a.v[3], a.v[3]);
  c.last();
  return detail::reduce(c.t);
}

// a^(p−2), the inverse for a non-zero a; 0 for 0.
Fe invert(const Fe& a) noexcept;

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

// From this many terms on, multi_mul takes the bucket method.
inline constexpr std::size_t kPippengerFrom = 160;

}  // namespace velto::crypto::secp256k1_vartime
