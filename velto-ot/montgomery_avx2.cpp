// Montgomery ladders in the 64-bit lanes of AVX2 registers, with the
// 32 x 32 -> 64-bit multiplier (vpmuludq).
//
// Built with -mavx2 (see CMakeLists.txt): include nothing here that defines
// inline functions used elsewhere (see montgomery_lanes.hpp).
#include <immintrin.h>

#include "velto-ot/montgomery_lanes.hpp"

namespace velto::ot::lanes {
namespace {

using u64 = std::uint64_t;

#define VELTO_LANES_INLINE [[gnu::always_inline]] inline

using V = __m256i;  // one 64-bit word per ladder

static_assert(kAvx2Lanes == 4);

VELTO_LANES_INLINE V set1(u64 x) noexcept { return _mm256_set1_epi64x(static_cast<long long>(x)); }
VELTO_LANES_INLINE V add64(V a, V b) noexcept { return _mm256_add_epi64(a, b); }
VELTO_LANES_INLINE V sub64(V a, V b) noexcept { return _mm256_sub_epi64(a, b); }
VELTO_LANES_INLINE V and64(V a, V b) noexcept { return _mm256_and_si256(a, b); }
VELTO_LANES_INLINE V shl(V a, int n) noexcept { return _mm256_slli_epi64(a, n); }
VELTO_LANES_INLINE V shr(V a, int n) noexcept { return _mm256_srli_epi64(a, n); }
// The low 32 bits of a times the low 32 bits of b, as 64 bits.
VELTO_LANES_INLINE V mul32(V a, V b) noexcept { return _mm256_mul_epu32(a, b); }

// 19 x for x of any size (the multiplier reads only 32 bits).
VELTO_LANES_INLINE V times19(V x) noexcept {
  const V x2 = add64(x, x);
  return add64(add64(shl(x, 4), x2), x);
}

// Multiply-accumulate: acc + a * b on the low 32 bits of a and b. Written
// as one opaque step so that the compiler keeps the order of the source:
// left to itself it computes all products of a multiplication first and
// spills most of them.
VELTO_LANES_INLINE V mac(V acc, V a, V b) noexcept {
  V t;
  __asm__("vpmuludq %[b], %[a], %[t]\n\tvpaddq %[t], %[acc], %[acc]"
          : [acc] "+x"(acc), [t] "=&x"(t)
          : [a] "x"(a), [b] "xm"(b));
  return acc;
}

// An element of GF(2^255 - 19) per lane as ten limbs of alternately 26 and
// 25 bits, least significant first: limb i sits at bit ceil(25.5 i). Two
// states matter:
//  - carried (what mul, sqr, mul_a24 and carry return): even limbs below
//    2^26, odd limbs below 2^25 + 2^18;
//  - operand (what mul and sqr take): every limb below 2^27.6 and every odd
//    limb below 2^26.6, so that 19 times a limb and 4 times an odd limb fit
//    in 32 bits and a product column stays below 2^64. A carried value, the
//    sum of two carried values and sub of two carried values are operands.
struct Fe {
  V v[10];
};

constexpr int kWidth[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};

// Limb i of x into limb i + 1 (limb 9 into limb 0 times 19, as 2^255 = 19).
VELTO_LANES_INLINE void carry_step(V h[10], int i) noexcept {
  const V c = shr(h[i], kWidth[i]);
  h[i] = and64(h[i], set1((u64{1} << kWidth[i]) - 1));
  if (i == 9) {
    h[0] = add64(h[0], times19(c));
  } else {
    h[i + 1] = add64(h[i + 1], c);
  }
}

// Carries limbs below 2^63 (a product column stays below 2^62.2) into a
// carried value. Two interleaved chains
// (from limb 0 and from limb 4) halve the dependency length.
VELTO_LANES_INLINE Fe carry(V h[10]) noexcept {
  constexpr int kOrder[12] = {0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 9, 0};
#pragma GCC unroll 12
  for (const int i : kOrder) carry_step(h, i);
  Fe r;
  for (int i = 0; i < 10; ++i) r.v[i] = h[i];
  return r;
}

VELTO_LANES_INLINE Fe add(const Fe& a, const Fe& b) noexcept {
  Fe r;
  for (int i = 0; i < 10; ++i) r.v[i] = add64(a.v[i], b.v[i]);
  return r;
}

// a + 2p - b, for carried b: every limb of 2p is at least a carried limb.
VELTO_LANES_INLINE Fe sub(const Fe& a, const Fe& b) noexcept {
  Fe r;
  for (int i = 0; i < 10; ++i) {
    const u64 two_p = i == 0 ? 2 * ((u64{1} << 26) - 19) : 2 * ((u64{1} << kWidth[i]) - 1);
    r.v[i] = sub64(add64(a.v[i], set1(two_p)), b.v[i]);
  }
  return r;
}

// The product of limb i of a and limb j of b has weight 2^(ceil(25.5 i) +
// ceil(25.5 j)): twice the weight of limb i + j when both are odd. Past limb
// 9 it folds back with 2^255 = 19.
VELTO_LANES_INLINE Fe mul(const Fe& a, const Fe& b) noexcept {
  const V k19 = set1(19);
  V b19[10];
  V a2[10];
  for (int j = 1; j < 10; ++j) b19[j] = mul32(b.v[j], k19);
  for (int i = 1; i < 10; i += 2) a2[i] = add64(a.v[i], a.v[i]);
  // Row by row: a row needs one limb of a, and the limbs of b come
  // straight from memory into the multiplier.
  V h[10];
#pragma GCC unroll 10
  for (int j = 0; j < 10; ++j) h[j] = mul32(a.v[0], b.v[j]);
#pragma GCC unroll 10
  for (int i = 1; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) {
      const V& x = (i % 2 == 1 && j % 2 == 1) ? a2[i] : a.v[i];
      const V& y = i + j >= 10 ? b19[j] : b.v[j];
      h[(i + j) % 10] = mac(h[(i + j) % 10], x, y);
    }
  }
  return carry(h);
}

// The products a_i a_j with i < j once, doubled through the operand.
VELTO_LANES_INLINE Fe sqr(const Fe& a) noexcept {
  const V k19 = set1(19);
  V a2[10];
  V a4[10];
  V a19[10];
  for (int i = 0; i < 10; ++i) a2[i] = add64(a.v[i], a.v[i]);
  for (int i = 1; i < 10; i += 2) a4[i] = add64(a2[i], a2[i]);
  for (int j = 5; j < 10; ++j) a19[j] = mul32(a.v[j], k19);
  V h[10];
  for (int k = 0; k < 10; ++k) h[k] = set1(0);
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = i; j < 10; ++j) {
      const int k = (i + j) % 10;
      const bool both_odd = i % 2 == 1 && j % 2 == 1;
      const bool wraps = i + j >= 10;  // then j >= 5
      // The factor (2 if both odd) * (2 if i < j) goes to a_i, 19 to a_j.
      const int factor = (both_odd ? 2 : 1) * (i < j ? 2 : 1);
      const V& x = factor == 4 ? a4[i] : factor == 2 ? a2[i] : a.v[i];
      const V& y = wraps ? a19[j] : a.v[j];
      h[k] = mac(h[k], x, y);
    }
  }
  return carry(h);
}

// a * 121665, (A - 2) / 4 for Curve25519's A = 486662.
VELTO_LANES_INLINE Fe mul_a24(const Fe& a) noexcept {
  const V k = set1(121665);
  V h[10];
  for (int i = 0; i < 10; ++i) h[i] = mul32(a.v[i], k);
  return carry(h);
}

VELTO_LANES_INLINE V load(const u64* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }

VELTO_LANES_INLINE void store(u64* p, V x) noexcept { _mm256_storeu_si256(reinterpret_cast<V*>(p), x); }

// From 51-bit limbs below 2^52: each splits into its low 26 bits and the
// rest, then one carry brings the value into shape.
VELTO_LANES_INLINE Fe from_radix51(const std::uint64_t in[5][kAvx2Lanes]) noexcept {
  const V mask26 = set1((u64{1} << 26) - 1);
  V h[10];
  for (int i = 0; i < 5; ++i) {
    const V x = load(in[i]);
    h[2 * i] = and64(x, mask26);
    h[2 * i + 1] = shr(x, 26);
  }
  return carry(h);
}

// To 51-bit limbs: a carried value gives limbs below 2^52.
VELTO_LANES_INLINE void to_radix51(std::uint64_t out[5][kAvx2Lanes], const Fe& a) noexcept {
  for (int i = 0; i < 5; ++i) store(out[i], add64(a.v[2 * i], shl(a.v[2 * i + 1], 26)));
}

}  // namespace

void ladder_avx2(const std::uint64_t x1_in[5][kAvx2Lanes], const std::uint64_t k_in[4][kAvx2Lanes],
                 std::uint64_t x_out[5][kAvx2Lanes], std::uint64_t z_out[5][kAvx2Lanes]) noexcept {
  const V one = set1(1);
  Fe x1 = from_radix51(x1_in);
  V k[4];
  for (int w = 0; w < 4; ++w) k[w] = load(k_in[w]);
  Fe x2;
  Fe z2;
  ladder_lanes(x1, [&](int t) { return and64(shr(k[t / 64], t % 64), one); }, x2, z2);
  to_radix51(x_out, x2);
  to_radix51(z_out, z2);
  wipe(&x1, sizeof x1);
  wipe(&x2, sizeof x2);
  wipe(&z2, sizeof z2);
  wipe(k, sizeof k);
}

}  // namespace velto::ot::lanes
