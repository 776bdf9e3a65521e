// Arithmetic in GF(2^255 - 19), the field of Curve25519 and edwards25519,
// in portable 64-bit code: five 51-bit limbs and 128-bit products.
//
// Shared by the x-only Montgomery ladder of the base OT (constant time) and
// the variable-time edwards25519 arithmetic for public values. The
// arithmetic is constant time in the values; the comparisons (fe_is_zero,
// fe_equal, fe_is_negative) are meant for public values only.
//
// Limb bounds: fe_mul and fe_sqr take limbs below 2^54 and return limbs
// below 2^52; fe_add of two such results stays below 2^53; fe_sub(a, b)
// needs b's limbs below 2^53 - 76 and, with a below 2^53, gives limbs below
// 2^54.
#pragma once

#include <cstdint>

#include "crypto/bytes.hpp"

namespace velto::crypto::fe25519 {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

inline constexpr u64 kMask51 = (u64{1} << 51) - 1;

// The small operations are always inlined, so that the compiler schedules
// across calls (the Montgomery ladder makes nine of them per step).
#define VELTO_FE_INLINE [[gnu::always_inline]] inline

// An element of GF(2^255 - 19) as five 51-bit limbs, least significant
// first: v[0] + v[1] 2^51 + ... + v[4] 2^204. Limbs may run a few bits over
// 51 between operations; to_bytes() gives the canonical value.
struct Fe {
  u64 v[5];
};

// Hides a value from the optimiser so that masks built from secret bits stay
// masks and are never turned into branches.
VELTO_FE_INLINE u64 value_barrier(u64 x) noexcept {
  __asm__ volatile("" : "+r"(x));
  return x;
}

VELTO_FE_INLINE u64 load64_le(const std::uint8_t* p) noexcept {
  u64 r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | p[i];
  return r;
}

VELTO_FE_INLINE Fe fe_zero() noexcept { return Fe{{0, 0, 0, 0, 0}}; }
VELTO_FE_INLINE Fe fe_one() noexcept { return Fe{{1, 0, 0, 0, 0}}; }

// Bit 255 is dropped; a value at or above p is kept as it is (the limbs
// stay below 2^51, and the arithmetic reduces it).
VELTO_FE_INLINE Fe fe_from_bytes(const std::uint8_t* s) noexcept {
  const u64 w0 = load64_le(s);
  const u64 w1 = load64_le(s + 8);
  const u64 w2 = load64_le(s + 16);
  const u64 w3 = load64_le(s + 24);
  Fe r;
  r.v[0] = w0 & kMask51;
  r.v[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
  r.v[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
  r.v[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
  r.v[4] = (w3 >> 12) & kMask51;
  return r;
}

// One pass of carries; afterwards every limb is below 2^51 except that v[1]
// may exceed it by a tiny amount.
VELTO_FE_INLINE Fe fe_carry(const Fe& a) noexcept {
  Fe r = a;
  u64 c;
  c = r.v[0] >> 51; r.v[0] &= kMask51; r.v[1] += c;
  c = r.v[1] >> 51; r.v[1] &= kMask51; r.v[2] += c;
  c = r.v[2] >> 51; r.v[2] &= kMask51; r.v[3] += c;
  c = r.v[3] >> 51; r.v[3] &= kMask51; r.v[4] += c;
  c = r.v[4] >> 51; r.v[4] &= kMask51; r.v[0] += 19 * c;
  c = r.v[0] >> 51; r.v[0] &= kMask51; r.v[1] += c;
  return r;
}

// No carry: inputs below 2^52 give limbs below 2^53, which mul and sqr take.
VELTO_FE_INLINE Fe fe_add(const Fe& a, const Fe& b) noexcept {
  return Fe{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}

// a + 4p - b, not carried. b's limbs must be below 2^53 - 76; with a and b
// below 2^52 the result's limbs stay below 2^54, which mul and sqr take.
VELTO_FE_INLINE Fe fe_sub(const Fe& a, const Fe& b) noexcept {
  constexpr u64 k4p0 = 4 * ((u64{1} << 51) - 19);
  constexpr u64 k4pi = 4 * ((u64{1} << 51) - 1);
  return Fe{{a.v[0] + k4p0 - b.v[0], a.v[1] + k4pi - b.v[1], a.v[2] + k4pi - b.v[2], a.v[3] + k4pi - b.v[3],
             a.v[4] + k4pi - b.v[4]}};
}

// Carries five 128-bit column sums into limbs; 2^255 = 19 folds the top
// carry back into the bottom limb.
VELTO_FE_INLINE Fe fe_reduce_wide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) noexcept {
  r1 += static_cast<u64>(r0 >> 51);
  r2 += static_cast<u64>(r1 >> 51);
  r3 += static_cast<u64>(r2 >> 51);
  r4 += static_cast<u64>(r3 >> 51);
  Fe out;
  out.v[1] = static_cast<u64>(r1) & kMask51;
  out.v[2] = static_cast<u64>(r2) & kMask51;
  out.v[3] = static_cast<u64>(r3) & kMask51;
  out.v[4] = static_cast<u64>(r4) & kMask51;
  const u128 low = (static_cast<u64>(r0) & kMask51) + static_cast<u128>(static_cast<u64>(r4 >> 51)) * 19;
  out.v[0] = static_cast<u64>(low) & kMask51;
  out.v[1] += static_cast<u64>(low >> 51);
  return out;
}

VELTO_FE_INLINE Fe fe_mul(const Fe& a, const Fe& b) noexcept {
  const u64 b1_19 = 19 * b.v[1];
  const u64 b2_19 = 19 * b.v[2];
  const u64 b3_19 = 19 * b.v[3];
  const u64 b4_19 = 19 * b.v[4];
  const auto m = [](u64 x, u64 y) { return static_cast<u128>(x) * y; };
  const u128 r0 = m(a.v[0], b.v[0]) + m(a.v[1], b4_19) + m(a.v[2], b3_19) + m(a.v[3], b2_19) + m(a.v[4], b1_19);
  const u128 r1 = m(a.v[0], b.v[1]) + m(a.v[1], b.v[0]) + m(a.v[2], b4_19) + m(a.v[3], b3_19) + m(a.v[4], b2_19);
  const u128 r2 = m(a.v[0], b.v[2]) + m(a.v[1], b.v[1]) + m(a.v[2], b.v[0]) + m(a.v[3], b4_19) + m(a.v[4], b3_19);
  const u128 r3 = m(a.v[0], b.v[3]) + m(a.v[1], b.v[2]) + m(a.v[2], b.v[1]) + m(a.v[3], b.v[0]) + m(a.v[4], b4_19);
  const u128 r4 = m(a.v[0], b.v[4]) + m(a.v[1], b.v[3]) + m(a.v[2], b.v[2]) + m(a.v[3], b.v[1]) + m(a.v[4], b.v[0]);
  return fe_reduce_wide(r0, r1, r2, r3, r4);
}

VELTO_FE_INLINE Fe fe_sqr(const Fe& a) noexcept {
  const u64 a0_2 = 2 * a.v[0];
  const u64 a1_2 = 2 * a.v[1];
  const u64 a1_38 = 38 * a.v[1];
  const u64 a2_38 = 38 * a.v[2];
  const u64 a3_38 = 38 * a.v[3];
  const u64 a3_19 = 19 * a.v[3];
  const u64 a4_19 = 19 * a.v[4];
  const auto m = [](u64 x, u64 y) { return static_cast<u128>(x) * y; };
  const u128 r0 = m(a.v[0], a.v[0]) + m(a1_38, a.v[4]) + m(a2_38, a.v[3]);
  const u128 r1 = m(a0_2, a.v[1]) + m(a2_38, a.v[4]) + m(a3_19, a.v[3]);
  const u128 r2 = m(a0_2, a.v[2]) + m(a.v[1], a.v[1]) + m(a3_38, a.v[4]);
  const u128 r3 = m(a0_2, a.v[3]) + m(a1_2, a.v[2]) + m(a4_19, a.v[4]);
  const u128 r4 = m(a0_2, a.v[4]) + m(a1_2, a.v[3]) + m(a.v[2], a.v[2]);
  return fe_reduce_wide(r0, r1, r2, r3, r4);
}

inline Fe fe_sqr_n(Fe a, int n) noexcept {
  for (int i = 0; i < n; ++i) a = fe_sqr(a);
  return a;
}

VELTO_FE_INLINE Fe fe_mul_small(const Fe& a, u64 k) noexcept {
  return fe_reduce_wide(static_cast<u128>(a.v[0]) * k, static_cast<u128>(a.v[1]) * k, static_cast<u128>(a.v[2]) * k,
                        static_cast<u128>(a.v[3]) * k, static_cast<u128>(a.v[4]) * k);
}

// Swaps a and b when bit is 1, without a branch.
VELTO_FE_INLINE void fe_cswap(Fe& a, Fe& b, u64 bit) noexcept {
  const u64 mask = value_barrier(0 - bit);
  for (int i = 0; i < 5; ++i) {
    const u64 t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// z^(2^250 - 1), and z^11 on the side: the common prefix of the inversion
// and the quadratic-character chains.
inline Fe fe_pow_2_250_1(const Fe& z, Fe& z11) noexcept {
  const Fe z2 = fe_sqr(z);
  const Fe z9 = fe_mul(fe_sqr_n(z2, 2), z);
  z11 = fe_mul(z9, z2);
  const Fe z_5_0 = fe_mul(fe_sqr(z11), z9);           // 2^5 - 1
  const Fe z_10_0 = fe_mul(fe_sqr_n(z_5_0, 5), z_5_0);  // 2^10 - 1
  const Fe z_20_0 = fe_mul(fe_sqr_n(z_10_0, 10), z_10_0);
  const Fe z_40_0 = fe_mul(fe_sqr_n(z_20_0, 20), z_20_0);
  const Fe z_50_0 = fe_mul(fe_sqr_n(z_40_0, 10), z_10_0);
  const Fe z_100_0 = fe_mul(fe_sqr_n(z_50_0, 50), z_50_0);
  const Fe z_200_0 = fe_mul(fe_sqr_n(z_100_0, 100), z_100_0);
  return fe_mul(fe_sqr_n(z_200_0, 50), z_50_0);  // 2^250 - 1
}

// z^(p - 2) = z^(2^255 - 21): the inverse, and 0 for 0.
inline Fe fe_invert(const Fe& z) noexcept {
  Fe z11;
  const Fe t = fe_pow_2_250_1(z, z11);
  return fe_mul(fe_sqr_n(t, 5), z11);
}

// z^((p - 1) / 2) = z^(2^254 - 10): 1 for a non-zero square, -1 for a
// non-square, 0 for 0.
inline Fe fe_quadratic_character(const Fe& z) noexcept {
  Fe z11;
  const Fe t = fe_pow_2_250_1(z, z11);
  const Fe z2 = fe_sqr(z);
  const Fe z6 = fe_mul(fe_sqr(z2), z2);
  return fe_mul(fe_sqr_n(t, 4), z6);
}

// The canonical encoding: fully reduced below p, little-endian.
inline void fe_to_bytes(std::uint8_t* s, const Fe& a) noexcept {
  Fe t = fe_carry(fe_carry(a));
  // Now t < 2^255 + small. q = 1 exactly when t >= p: t + 19 carries past
  // 2^255.
  u64 q = (t.v[0] + 19) >> 51;
  q = (t.v[1] + q) >> 51;
  q = (t.v[2] + q) >> 51;
  q = (t.v[3] + q) >> 51;
  q = (t.v[4] + q) >> 51;
  // t - q p = t + 19 q - q 2^255.
  t.v[0] += 19 * q;
  u64 c;
  c = t.v[0] >> 51; t.v[0] &= kMask51; t.v[1] += c;
  c = t.v[1] >> 51; t.v[1] &= kMask51; t.v[2] += c;
  c = t.v[2] >> 51; t.v[2] &= kMask51; t.v[3] += c;
  c = t.v[3] >> 51; t.v[3] &= kMask51; t.v[4] += c;
  t.v[4] &= kMask51;
  const u64 w[4] = {
      t.v[0] | (t.v[1] << 51),
      (t.v[1] >> 13) | (t.v[2] << 38),
      (t.v[2] >> 26) | (t.v[3] << 25),
      (t.v[3] >> 39) | (t.v[4] << 12),
  };
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) s[8 * i + j] = static_cast<std::uint8_t>(w[i] >> (8 * j));
  }
}

inline ByteArray<32> fe_bytes(const Fe& a) noexcept {
  ByteArray<32> out;
  fe_to_bytes(out.data(), a);
  return out;
}

inline bool fe_is_zero(const Fe& a) noexcept {
  const ByteArray<32> b = fe_bytes(a);
  std::uint8_t acc = 0;
  for (const std::uint8_t x : b) acc |= x;
  return acc == 0;
}

inline bool fe_equal(const Fe& a, const Fe& b) noexcept { return fe_bytes(a) == fe_bytes(b); }

// -a, carried (limbs below 2^52).
VELTO_FE_INLINE Fe fe_neg(const Fe& a) noexcept { return fe_carry(fe_sub(fe_zero(), a)); }

// z^((p - 5) / 8) = z^(2^252 - 3), the exponent of the square root of a
// ratio.
inline Fe fe_pow_p58(const Fe& z) noexcept {
  Fe z11;
  const Fe t = fe_pow_2_250_1(z, z11);
  return fe_mul(fe_sqr_n(t, 2), z);
}

// Whether the canonical value is odd (the "negative" field elements of the
// edwards25519 and ristretto255 encodings).
inline bool fe_is_negative(const Fe& a) noexcept { return (fe_bytes(a)[0] & 1) != 0; }

// Edwards25519's d = -121665 / 121666, little-endian.
inline constexpr ByteArray<32> kEdwardsD = {
    0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41, 0x41, 0x4d, 0x0a, 0x70, 0x00,
    0x98, 0xe8, 0x79, 0x77, 0x79, 0x40, 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52,
};

}  // namespace velto::crypto::fe25519
