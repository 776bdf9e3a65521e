// The lane kernels behind moller_ladder_batch, and the choice between them.
//
// A kernel runs several independent ladders at once, one per lane, and ends
// in projective form (X : Z) with 51-bit limbs, as the single ladder does;
// moller_ladder_batch then shares one inversion over the whole batch. Every
// kernel is constant time in u and k: the scalar bits become lane masks,
// never branches or indices.
//
// This header is also read by the AVX-512 and AVX2 translation units, which
// are built with their own instruction-set flags: keep it free of anything but plain
// declarations, so that no inline function of another header is compiled
// there (the linker could pick that copy for every caller).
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

}  // namespace velto::ot::lanes
