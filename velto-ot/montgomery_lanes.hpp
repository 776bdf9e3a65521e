// The lane kernels behind moller_ladder_batch, and the choice between them.
//
// A kernel runs several independent ladders at once, one per lane, and ends
// in projective form (X : Z) with 51-bit limbs, as the single ladder does;
// moller_ladder_batch then shares one inversion over the whole batch. Every
// kernel is constant time in u and k: the scalar bits become lane masks,
// never branches or indices.
//
// This header is also read by the AVX-512 and AVX2 translation units, which
// are built with their own instruction-set flags: keep it free of anything
// but plain declarations and the templates below, which only the kernels
// instantiate, each with its own internal types (so that every copy stays
// in its file). No inline function of another header may be compiled there:
// the linker could pick that copy for every caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velto::ot::lanes {

// Ladders per call of the AVX-512 IFMA kernel.
inline constexpr std::size_t kIfmaLanes = 8;

// Runs kIfmaLanes ladders. x1[i][l] is limb i (51-bit radix, each below
// 2^52) of lane l's u; k[w][l] is word w (little-endian, bits 64w..64w+63)
// of lane l's scalar, of which bits 0..254 are used. Writes lane l's X and
// Z to x_out[i][l] and z_out[i][l], limbs below 2^52. Only callable when
// ifma_supported().
void ladder_ifma(const std::uint64_t x1[5][kIfmaLanes], const std::uint64_t k[4][kIfmaLanes],
                 std::uint64_t x_out[5][kIfmaLanes], std::uint64_t z_out[5][kIfmaLanes]) noexcept;

// Whether this CPU and operating system run the AVX-512 IFMA kernel.
bool ifma_supported() noexcept;

// Ladders per call of the AVX2 kernel: the four 64-bit lanes of a register.
inline constexpr std::size_t kAvx2Lanes = 4;

// As ladder_ifma, for kAvx2Lanes ladders in AVX2 registers. Only callable
// when avx2_supported().
void ladder_avx2(const std::uint64_t x1[5][kAvx2Lanes], const std::uint64_t k[4][kAvx2Lanes],
                 std::uint64_t x_out[5][kAvx2Lanes], std::uint64_t z_out[5][kAvx2Lanes]) noexcept;

// Whether this CPU and operating system run the AVX2 kernel.
bool avx2_supported() noexcept;

// Overwrites n bytes at data in a way the compiler keeps: for the kernels'
// copies of secrets.
void wipe(void* data, std::size_t n) noexcept;

// Swaps a and b in the lanes where mask is all ones, for a kernel's field
// element type Fe (an array v of vector registers, one per limb).
template <class Fe, class Mask>
[[gnu::always_inline]] inline void cswap(Fe& a, Fe& b, Mask mask) noexcept {
  for (std::size_t i = 0; i < sizeof a.v / sizeof a.v[0]; ++i) {
    const Mask t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// One ladder step on a kernel's lane arithmetic (add, sub, mul, sqr and
// mul_a24, found by argument-dependent lookup on its field element type Fe):
// swaps (x2, z2) with (x3, z3) in the
// lanes where mask is all ones, then the differential addition and doubling
// of RFC 7748, section 5, with x1 the lanes' u.
template <class Fe, class Mask>
[[gnu::always_inline]] inline void ladder_step(const Fe& x1, Mask mask, Fe& x2, Fe& z2, Fe& x3, Fe& z3) noexcept {
  cswap(x2, x3, mask);
  cswap(z2, z3, mask);
  const Fe a = add(x2, z2);
  const Fe aa = sqr(a);
  const Fe b = sub(x2, z2);
  const Fe bb = sqr(b);
  const Fe e = sub(aa, bb);
  const Fe c = add(x3, z3);
  const Fe d = sub(x3, z3);
  const Fe da = mul(d, a);
  const Fe cb = mul(c, b);
  x3 = sqr(add(da, cb));
  z3 = mul(x1, sqr(sub(da, cb)));
  x2 = mul(aa, bb);
  z2 = mul(e, add(aa, mul_a24(e)));
}

// The whole ladder on a kernel's lanes: sets (x2 : z2) to k * u in every
// lane, with x1 the lanes' u and bit_at(t) the lanes' scalar bits t (0 or 1
// in each 64-bit lane) for t = 254..0, most significant first. The positions
// are public; a bit only ever becomes a mask.
template <class Fe, class BitAt>
[[gnu::always_inline]] inline void ladder_lanes(const Fe& x1, BitAt bit_at, Fe& x2, Fe& z2) noexcept {
  using V = decltype(bit_at(0));
  const V zero{};
  x2 = Fe{};
  z2 = Fe{};
  Fe x3 = x1;
  Fe z3{};
  x2.v[0] = zero + 1;
  z3.v[0] = zero + 1;
  V swap = zero;
  for (int t = 254; t >= 0; --t) {
    const V bit = bit_at(t);
    swap ^= bit;
    ladder_step(x1, zero - swap, x2, z2, x3, z3);
    swap = bit;
  }
  cswap(x2, x3, zero - swap);
  cswap(z2, z3, zero - swap);
  wipe(&x3, sizeof x3);
  wipe(&z3, sizeof z3);
  wipe(&swap, sizeof swap);
}

}  // namespace velto::ot::lanes
