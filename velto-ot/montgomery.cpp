#include "velto-ot/montgomery.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "crypto/error.hpp"
#include "crypto/fe25519.hpp"
#include "velto-ot/montgomery_lanes.hpp"

namespace velto::ot {
namespace {

using namespace crypto::fe25519;

template <class T>
void wipe(T& v) noexcept {
  crypto::secure_wipe(&v, sizeof v);
}

// (A - 2) / 4 for Curve25519's A = 486662.
constexpr u64 kA24 = 121665;

// The ladder itself, ending in projective form: k * u = X / Z, with Z = 0
// for the point at infinity.
void ladder_projective(const crypto::ByteArray<32>& u, const crypto::ByteArray<32>& k, Fe& x_out,
                       Fe& z_out) noexcept {
  const Fe x1 = fe_carry(fe_from_bytes(u.data()));
  Fe x2 = fe_one();
  Fe z2 = fe_zero();
  Fe x3 = x1;
  Fe z3 = fe_one();
  u64 swap = 0;

  // 255 bits, most significant first: bits 6..0 of k[0], then all of k[1..31].
  for (int t = 254; t >= 0; --t) {
    const int byte = 31 - t / 8;
    const u64 bit = (static_cast<u64>(k[static_cast<std::size_t>(byte)]) >> (t % 8)) & 1;
    swap ^= bit;
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    swap = bit;

    // Differential addition and doubling (RFC 7748, section 5).
    const Fe a = fe_add(x2, z2);
    const Fe aa = fe_sqr(a);
    const Fe b = fe_sub(x2, z2);
    const Fe bb = fe_sqr(b);
    const Fe e = fe_sub(aa, bb);
    const Fe c = fe_add(x3, z3);
    const Fe d = fe_sub(x3, z3);
    const Fe da = fe_mul(d, a);
    const Fe cb = fe_mul(c, b);
    x3 = fe_sqr(fe_add(da, cb));
    z3 = fe_mul(x1, fe_sqr(fe_sub(da, cb)));
    x2 = fe_mul(aa, bb);
    z2 = fe_mul(e, fe_add(aa, fe_mul_small(e, kA24)));
  }
  fe_cswap(x2, x3, swap);
  fe_cswap(z2, z3, swap);
  x_out = x2;
  z_out = z2;
  wipe(x2);
  wipe(z2);
  wipe(x3);
  wipe(z3);
  wipe(swap);
}

// (X : Z) becomes (0 : 1) when Z = 0, without a branch, so that a batch
// inversion never meets a zero and the point at infinity still gives 0.
void fix_infinity(Fe& x, Fe& z) noexcept {
  crypto::ByteArray<32> zb = fe_bytes(z);
  u64 acc = 0;
  for (const std::uint8_t v : zb) acc |= v;
  const u64 is_zero = value_barrier((acc - 1) >> 63);  // acc <= 255
  Fe zero = fe_zero();
  Fe one = fe_one();
  fe_cswap(x, zero, is_zero);
  fe_cswap(z, one, is_zero);
  wipe(zb);
  wipe(zero);
  wipe(one);
}

// The ladders of a batch on a lane kernel, L at a time; the lanes past the
// end of the batch run on u = 0, k = 0 and are dropped.
template <std::size_t L>
void projective_lanes(void (*kernel)(const u64[5][L], const u64[4][L], u64[5][L], u64[5][L]) noexcept,
                      std::span<const crypto::ByteArray<32>> u, std::span<const crypto::ByteArray<32>> k,
                      std::span<Fe> xs, std::span<Fe> zs) noexcept {
  struct Chunk {
    u64 x1[5][L];
    u64 k[4][L];
    u64 x[5][L];
    u64 z[5][L];
  };
  Chunk c;
  const std::size_t n = u.size();
  for (std::size_t start = 0; start < n; start += L) {
    c = Chunk{};
    const std::size_t lanes_used = std::min(L, n - start);
    for (std::size_t l = 0; l < lanes_used; ++l) {
      const std::size_t j = start + l;
      const Fe x1 = fe_carry(fe_from_bytes(u[j].data()));
      for (int i = 0; i < 5; ++i) c.x1[i][l] = x1.v[i];
      // The big-endian scalar as little-endian 64-bit words.
      const crypto::ByteArray<32>& kj = k.size() == 1 ? k[0] : k[j];
      for (std::size_t w = 0; w < 4; ++w) {
        u64 word = 0;
        for (std::size_t b = 0; b < 8; ++b) word |= static_cast<u64>(kj[31 - (8 * w + b)]) << (8 * b);
        c.k[w][l] = word;
      }
    }
    kernel(c.x1, c.k, c.x, c.z);
    for (std::size_t l = 0; l < lanes_used; ++l) {
      for (int i = 0; i < 5; ++i) {
        xs[start + l].v[i] = c.x[i][l];
        zs[start + l].v[i] = c.z[i][l];
      }
    }
  }
  wipe(c);
}

}  // namespace

crypto::ByteArray<32> moller_ladder(const crypto::ByteArray<32>& u, const crypto::ByteArray<32>& k) noexcept {
  Fe x;
  Fe z;
  ladder_projective(u, k, x, z);
  // Z = 0 inverts to 0, so the point at infinity comes out as 0.
  Fe r = fe_mul(x, fe_invert(z));
  crypto::ByteArray<32> out = fe_bytes(r);
  wipe(x);
  wipe(z);
  wipe(r);
  return out;
}

void moller_ladder_batch(std::span<const crypto::ByteArray<32>> u, std::span<const crypto::ByteArray<32>> k,
                         std::span<crypto::ByteArray<32>> out) {
  moller_ladder_batch(ladder_kernel(), u, k, out);
}

bool ladder_kernel_available(LadderKernel kernel) noexcept {
  switch (kernel) {
    case LadderKernel::portable:
      return true;
    case LadderKernel::ifma: {
      static const bool supported = lanes::ifma_supported();
      return supported;
    }
    case LadderKernel::avx2: {
      static const bool supported = lanes::avx2_supported();
      return supported;
    }
  }
  return false;
}

LadderKernel ladder_kernel() noexcept {
  static const LadderKernel chosen = [] {
    for (const LadderKernel kernel : {LadderKernel::ifma, LadderKernel::avx2}) {
      if (ladder_kernel_available(kernel)) return kernel;
    }
    return LadderKernel::portable;
  }();
  return chosen;
}

void moller_ladder_batch(LadderKernel kernel, std::span<const crypto::ByteArray<32>> u,
                         std::span<const crypto::ByteArray<32>> k, std::span<crypto::ByteArray<32>> out) {
  const std::size_t n = u.size();
  if (out.size() != n || (k.size() != n && k.size() != 1)) velto::panic("moller_ladder_batch: mismatched lengths");
  if (!ladder_kernel_available(kernel)) velto::panic("moller_ladder_batch: kernel not available on this machine");
  if (n == 0) return;

  std::vector<Fe> xs(n);
  std::vector<Fe> zs(n);
  switch (kernel) {
    case LadderKernel::ifma:
      projective_lanes<lanes::kIfmaLanes>(lanes::ladder_ifma, u, k, xs, zs);
      break;
    case LadderKernel::avx2:
      projective_lanes<lanes::kAvx2Lanes>(lanes::ladder_avx2, u, k, xs, zs);
      break;
    case LadderKernel::portable:
      for (std::size_t j = 0; j < n; ++j) ladder_projective(u[j], k.size() == 1 ? k[0] : k[j], xs[j], zs[j]);
      break;
  }

  std::vector<Fe> prefix(n);  // prefix[j] = zs[0] * ... * zs[j]
  for (std::size_t j = 0; j < n; ++j) {
    fix_infinity(xs[j], zs[j]);
    prefix[j] = j == 0 ? zs[0] : fe_mul(prefix[j - 1], zs[j]);
  }
  // Montgomery's trick: one inversion for the whole batch.
  Fe inv = fe_invert(prefix[n - 1]);
  for (std::size_t j = n - 1; j > 0; --j) {
    const Fe inv_j = fe_mul(inv, prefix[j - 1]);
    inv = fe_mul(inv, zs[j]);
    fe_to_bytes(out[j].data(), fe_mul(xs[j], inv_j));
  }
  fe_to_bytes(out[0].data(), fe_mul(xs[0], inv));

  crypto::secure_wipe(xs.data(), n * sizeof(Fe));
  crypto::secure_wipe(zs.data(), n * sizeof(Fe));
  crypto::secure_wipe(prefix.data(), n * sizeof(Fe));
  wipe(inv);
}

bool has_edwards_image(const crypto::ByteArray<32>& u_bytes) noexcept {
  const Fe one = fe_one();
  const Fe u = fe_carry(fe_from_bytes(u_bytes.data()));
  const Fe u_plus_1 = fe_add(u, one);
  if (fe_is_zero(u_plus_1)) return false;  // u = -1 has no Edwards image

  // y = (u - 1) / (u + 1), taken through its canonical encoding as an
  // Edwards decoder would read it.
  const crypto::ByteArray<32> y_bytes = fe_bytes(fe_mul(fe_sub(u, one), fe_invert(u_plus_1)));
  const Fe y = fe_from_bytes(y_bytes.data());

  // x^2 = (y^2 - 1) / (d y^2 + 1). The denominator never vanishes (-1/d is
  // not a square), so x exists exactly when num * den is a square or zero.
  // With sign bit 0 even x = 0 decodes.
  const Fe y2 = fe_sqr(y);
  const Fe num = fe_sub(y2, one);
  const Fe den = fe_add(fe_mul(fe_from_bytes(kEdwardsD.data()), y2), one);
  const Fe chi = fe_quadratic_character(fe_mul(num, den));
  return fe_is_zero(chi) || fe_equal(chi, one);
}

}  // namespace velto::ot

namespace velto::ot::lanes {

// Here rather than beside the kernels: those files are built for AVX-512 and
// AVX2, and this must run on any CPU.
bool ifma_supported() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

bool avx2_supported() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void wipe(void* data, std::size_t n) noexcept { crypto::secure_wipe(data, n); }

}  // namespace velto::ot::lanes
