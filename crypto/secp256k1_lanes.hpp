// Eight secp256k1 field elements at once, in the 64-bit lanes of AVX-512
// registers with the 52-bit multiply-accumulate instructions (IFMA), and the
// lane kernel of the variable-time multi-scalar sum (public inputs only; see
// secp256k1_msm.hpp for the driver and the conversions from and to Fe).
//
// This header is also read by the AVX-512 translation unit, which is built
// with its own instruction-set flags: keep it to plain declarations and
// aggregates. No inline function of another header may be compiled there: the
// linker could pick that copy for every caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velto::crypto::secp256k1_lanes {

inline constexpr std::size_t kLanes = 8;

// One field element per lane: limb i (radix 2^52, least significant first) of
// lane l at v[i][l]. Every operation takes and gives the carried form: limbs
// 0..3 below 2^52 and limb 4 below 2^48 + 2^8 (the multipliers read only the
// low 52 bits of a limb), a value congruent to the element but possibly at or
// above p; fe_normalize gives the value below p.
struct FeLanes {
  std::uint64_t v[5][kLanes];
};

// Whether this CPU and operating system run the AVX-512 IFMA kernel. The
// functions below are only callable when it is true.
bool ifma_supported() noexcept;

void fe_add(const FeLanes& a, const FeLanes& b, FeLanes& out) noexcept;
void fe_sub(const FeLanes& a, const FeLanes& b, FeLanes& out) noexcept;
void fe_mul(const FeLanes& a, const FeLanes& b, FeLanes& out) noexcept;
void fe_sqr(const FeLanes& a, FeLanes& out) noexcept;
void fe_normalize(const FeLanes& a, FeLanes& out) noexcept;
// a^((p + 1)/4) for two elements, the square root where there is one: limb i
// (carried, as in FeLanes) of element e at a[e][i] and out[e][i]. Runs in
// four lanes of ymm registers.
void sqrt_power_pair_ifma(const std::uint64_t a[2][5], std::uint64_t out[2][5]) noexcept;

// The input of sum_ifma: every lane owns one term per slot, and all lanes
// walk the same windows of `width` bits from the top down.
struct SumInput {
  std::size_t slots = 0;
  // Window width c, 2 to 7; the digits lie in [−2^(c−1), 2^(c−1)].
  unsigned width = 0;
  std::size_t windows = 0;
  // Per slot, per lane, the term's point in affine coordinates, carried: limb
  // i of x at [(s·10 + i)·kLanes + l], of y at [(s·10 + 5 + i)·kLanes + l].
  // Every lane holds a curve point other than the identity (a lane without a
  // term holds any such point with zero digits).
  const std::uint64_t* points = nullptr;
  // The signed digit of window w of slot s in lane l at [(w·slots + s)·kLanes + l].
  const std::int8_t* digits = nullptr;
  // Per slot the number of low windows that may hold a non-zero digit.
  const std::uint32_t* slot_windows = nullptr;
  // Scratch of slots·2^(c−1)·10·kLanes words: the tables of multiples.
  std::uint64_t* table = nullptr;
  // Scratch of 2·slots·2^(c−1)·5·kLanes words: the tables' Z and their
  // running products.
  std::uint64_t* scratch = nullptr;
};

// Per lane the Jacobian sum of its terms; a lane not in `started` has no
// non-zero digit (its sum is the identity, its coordinates are meaningless).
// The additions use the formulas for distinct points without looking at h
// (u2 − u1): where a lane's accumulator met its summand or the summand's
// negation, h was 0, so its Z is 0 from there on, and the caller must
// recompute the sum another way.
struct SumOutput {
  FeLanes x, y, z;
  std::uint8_t started = 0;
};

void sum_ifma(const SumInput& in, SumOutput& out) noexcept;

}  // namespace velto::crypto::secp256k1_lanes
