// The secp256k1 field and the multi-scalar sum in the eight lanes of AVX-512
// registers, with the 52-bit multiply-accumulate instructions (IFMA).
//
// Built with -mavx512f -mavx512ifma (see CMakeLists.txt): include nothing
// here that defines inline functions used elsewhere (see secp256k1_lanes.hpp).
#include <immintrin.h>

// GCC 12's shift intrinsics start from a self-initialised "undefined"
// vector, which the uninitialised-use warnings report once they are inlined
// deep enough; nothing here reads an uninitialised value. (Clang has no
// -Wmaybe-uninitialized.)
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// FeW<__m512i> drops the register type's attributes from the template
// argument (not from its members); nothing here accesses the registers
// through other types except by the load and store intrinsics.
#pragma GCC diagnostic ignored "-Wignored-attributes"

#include "crypto/secp256k1_chains.hpp"
#include "crypto/secp256k1_lanes.hpp"

namespace velto::crypto::secp256k1_lanes {
namespace {

using u64 = std::uint64_t;
using V = __m512i;

#define VELTO_SECP_LANES_INLINE [[gnu::always_inline]] inline

constexpr u64 kM52 = (u64{1} << 52) - 1;
constexpr u64 kM48 = (u64{1} << 48) - 1;
// 2^256 mod p, and 2^260 mod p (the weight of column 5 of a product).
constexpr u64 kC = 0x1000003D1ULL;
constexpr u64 kR = kC << 4;
// The lowest limb of p (the others are all ones, the top one 48 bits).
constexpr u64 kP0 = 0xFFFFEFFFFFC2FULL;

// A field element per lane, one register per limb, in the carried form of
// FeLanes. The arithmetic below is written for both register widths: eight
// lanes in zmm registers (the sums) and four in ymm registers (a pair of
// square roots, where eight lanes would mostly idle and a zmm instruction
// costs a ymm one twice on cores with 256-bit units).
template <class W>
struct FeW {
  W v[5];
};
using Fe8 = FeW<V>;
using V4 = __m256i;
using Fe4 = FeW<V4>;

template <class W>
VELTO_SECP_LANES_INLINE W set1(u64 x) noexcept {
  if constexpr (sizeof(W) == 64) {
    return _mm512_set1_epi64(static_cast<long long>(x));
  } else {
    return _mm256_set1_epi64x(static_cast<long long>(x));
  }
}
template <class W>
VELTO_SECP_LANES_INLINE W zero() noexcept {
  return set1<W>(0);
}
VELTO_SECP_LANES_INLINE V set1(u64 x) noexcept { return set1<V>(x); }
VELTO_SECP_LANES_INLINE V add64(V a, V b) noexcept { return _mm512_add_epi64(a, b); }
VELTO_SECP_LANES_INLINE V sub64(V a, V b) noexcept { return _mm512_sub_epi64(a, b); }
VELTO_SECP_LANES_INLINE V and64(V a, V b) noexcept { return _mm512_and_si512(a, b); }
VELTO_SECP_LANES_INLINE V lo52(V acc, V a, V b) noexcept { return _mm512_madd52lo_epu64(acc, a, b); }
VELTO_SECP_LANES_INLINE V hi52(V acc, V a, V b) noexcept { return _mm512_madd52hi_epu64(acc, a, b); }
template <int K>
VELTO_SECP_LANES_INLINE V srli(V a) noexcept {
  return _mm512_srli_epi64(a, K);
}
template <int K>
VELTO_SECP_LANES_INLINE V slli(V a) noexcept {
  return _mm512_slli_epi64(a, K);
}
VELTO_SECP_LANES_INLINE V4 add64(V4 a, V4 b) noexcept { return _mm256_add_epi64(a, b); }
VELTO_SECP_LANES_INLINE V4 and64(V4 a, V4 b) noexcept { return _mm256_and_si256(a, b); }
VELTO_SECP_LANES_INLINE V4 lo52(V4 acc, V4 a, V4 b) noexcept { return _mm256_madd52lo_epu64(acc, a, b); }
VELTO_SECP_LANES_INLINE V4 hi52(V4 acc, V4 a, V4 b) noexcept { return _mm256_madd52hi_epu64(acc, a, b); }
template <int K>
VELTO_SECP_LANES_INLINE V4 srli(V4 a) noexcept {
  return _mm256_srli_epi64(a, K);
}
template <int K>
VELTO_SECP_LANES_INLINE V4 slli(V4 a) noexcept {
  return _mm256_slli_epi64(a, K);
}

// c[i + 1] += c[i] >> 52 and c[i] kept to 52 bits, for i = 0..3 in turn.
template <class W>
VELTO_SECP_LANES_INLINE void ripple(W c[5]) noexcept {
  const W m52 = set1<W>(kM52);
  for (int i = 0; i < 4; ++i) {
    c[i + 1] = add64(c[i + 1], srli<52>(c[i]));
    c[i] = and64(c[i], m52);
  }
}

// Limbs below 2^60 plus t·2^256 (t below 2^52) to the carried form: the bits
// of c[4] from 48 up (weight 2^256) and t folded into the low limbs as
// multiples of C first, then one ripple, which carries less than 2^8 into a
// top limb below 2^48.
template <class W>
VELTO_SECP_LANES_INLINE FeW<W> carry(W c[5], W t) noexcept {
  const W k = set1<W>(kC);
  t = add64(t, srli<48>(c[4]));
  c[4] = and64(c[4], set1<W>(kM48));
  c[0] = lo52(c[0], t, k);
  c[1] = hi52(c[1], t, k);
  ripple(c);
  return FeW<W>{{c[0], c[1], c[2], c[3], c[4]}};
}

template <class W>
VELTO_SECP_LANES_INLINE FeW<W> carry(W c[5]) noexcept {
  return carry(c, zero<W>());
}

template <class W>
VELTO_SECP_LANES_INLINE FeW<W> add(const FeW<W>& a, const FeW<W>& b) noexcept {
  W c[5];
  for (int i = 0; i < 5; ++i) c[i] = add64(a.v[i], b.v[i]);
  return carry(c);
}

// a − m·b as a + 2m·p − m·b: every limb of 2m·p is above m times a carried
// limb (the top one below 2^48 + 2^8), and the sum stays below 2^60.
template <int M, class W>
VELTO_SECP_LANES_INLINE FeW<W> sub_times(const FeW<W>& a, const FeW<W>& b) noexcept {
  static_assert(M == 1 || M == 2 || M == 4 || M == 8);
  constexpr int kShift = M == 1 ? 0 : M == 2 ? 1 : M == 4 ? 2 : 3;
  W c[5];
  c[0] = sub64(add64(a.v[0], set1<W>(2 * M * kP0)), slli<kShift>(b.v[0]));
  for (int i = 1; i < 4; ++i) c[i] = sub64(add64(a.v[i], set1<W>(2 * M * kM52)), slli<kShift>(b.v[i]));
  c[4] = sub64(add64(a.v[4], set1<W>(2 * M * kM48)), slli<kShift>(b.v[4]));
  return carry(c);
}

template <class W>
VELTO_SECP_LANES_INLINE FeW<W> sub(const FeW<W>& a, const FeW<W>& b) noexcept {
  return sub_times<1>(a, b);
}

// a − b − m·c in one carry.
template <int M, class W>
VELTO_SECP_LANES_INLINE FeW<W> sub_sub_times(const FeW<W>& a, const FeW<W>& b, const FeW<W>& c) noexcept {
  static_assert(M == 1 || M == 2);
  constexpr int kShift = M == 1 ? 0 : 1;
  W d[5];
  d[0] = add64(a.v[0], set1<W>(2 * (M + 1) * kP0));
  for (int i = 1; i < 4; ++i) d[i] = add64(a.v[i], set1<W>(2 * (M + 1) * kM52));
  d[4] = add64(a.v[4], set1<W>(2 * (M + 1) * kM48));
  for (int i = 0; i < 5; ++i) d[i] = sub64(sub64(d[i], b.v[i]), slli<kShift>(c.v[i]));
  return carry(d);
}

// a·2^k for k ≤ 3.
template <int K, class W>
VELTO_SECP_LANES_INLINE FeW<W> shl(const FeW<W>& a) noexcept {
  W c[5];
  for (int i = 0; i < 5; ++i) c[i] = slli<K>(a.v[i]);
  return carry(c);
}

template <class W>
VELTO_SECP_LANES_INLINE FeW<W> times3(const FeW<W>& a) noexcept {
  W c[5];
  for (int i = 0; i < 5; ++i) c[i] = add64(slli<1>(a.v[i]), a.v[i]);
  return carry(c);
}

// The columns of a product (column k = limbs of weight 2^(52k), each below
// 2^57) reduced to the carried form: columns 5..8 carried to 52 bits, column
// 9 (below 2^46, as both top limbs are below 2^48 + 2^8) taken whole, and
// each folded back with 2^260 ≡ R: its low 52 bits of ·R into column k − 5,
// its high bits into column k − 4 (for column 9 that is the weight 2^260
// again, passed to carry as a multiple of 2^256).
template <class W>
VELTO_SECP_LANES_INLINE FeW<W> reduce(W c[10]) noexcept {
  const W m52 = set1<W>(kM52);
  for (int k = 5; k < 9; ++k) {
    c[k + 1] = add64(c[k + 1], srli<52>(c[k]));
    c[k] = and64(c[k], m52);
  }
  const W r = set1<W>(kR);
  for (int k = 5; k < 9; ++k) {
    c[k - 5] = lo52(c[k - 5], c[k], r);
    c[k - 4] = hi52(c[k - 4], c[k], r);
  }
  c[4] = lo52(c[4], c[9], r);
  // Below 2^31; at weight 2^260 = 2^4 · 2^256.
  const W over = slli<4>(hi52(zero<W>(), c[9], r));
  return carry(c, over);
}

template <class W>
VELTO_SECP_LANES_INLINE FeW<W> mul(const FeW<W>& a, const FeW<W>& b) noexcept {
  W c[10];
  for (int k = 0; k < 10; ++k) c[k] = zero<W>();
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      c[i + j] = lo52(c[i + j], a.v[i], b.v[j]);
      c[i + j + 1] = hi52(c[i + j + 1], a.v[i], b.v[j]);
    }
  }
  return reduce(c);
}

// The cross products once, then doubled.
template <class W>
VELTO_SECP_LANES_INLINE FeW<W> sqr(const FeW<W>& a) noexcept {
  W c[10];
  W d[10];
  for (int k = 0; k < 10; ++k) c[k] = d[k] = zero<W>();
  for (int i = 0; i < 5; ++i) {
    c[2 * i] = lo52(c[2 * i], a.v[i], a.v[i]);
    c[2 * i + 1] = hi52(c[2 * i + 1], a.v[i], a.v[i]);
    for (int j = i + 1; j < 5; ++j) {
      d[i + j] = lo52(d[i + j], a.v[i], a.v[j]);
      d[i + j + 1] = hi52(d[i + j + 1], a.v[i], a.v[j]);
    }
  }
  for (int k = 1; k < 10; ++k) c[k] = add64(c[k], slli<1>(d[k]));
  return reduce(c);
}

// The names the exponent chains (secp256k1_chains.hpp) look for.
template <class W>
VELTO_SECP_LANES_INLINE FeW<W> square(const FeW<W>& a) noexcept {
  return sqr(a);
}
template <class W>
VELTO_SECP_LANES_INLINE FeW<W> operator*(const FeW<W>& a, const FeW<W>& b) noexcept {
  return mul(a, b);
}

// The value below p: the top bits folded twice (a carried value is below
// 2^257; after one fold it is below 2^256 + 2^213, after the second below
// 2^256), then p subtracted where adding 2^256 − p = C reaches 2^256.
VELTO_SECP_LANES_INLINE Fe8 normalize(const Fe8& a) noexcept {
  V c[5] = {a.v[0], a.v[1], a.v[2], a.v[3], a.v[4]};
  Fe8 below = carry(c);
  V b[5] = {below.v[0], below.v[1], below.v[2], below.v[3], below.v[4]};
  below = carry(b);
  V d[5] = {add64(below.v[0], set1(kC)), below.v[1], below.v[2], below.v[3], below.v[4]};
  ripple(d);
  const __mmask8 at_least_p = _mm512_test_epi64_mask(d[4], set1(u64{1} << 48));
  d[4] = and64(d[4], set1(kM48));
  Fe8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_mask_blend_epi64(at_least_p, below.v[i], d[i]);
  return r;
}

VELTO_SECP_LANES_INLINE Fe8 load(const std::uint64_t* p) noexcept {
  Fe8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_loadu_si512(p + i * kLanes);
  return r;
}

VELTO_SECP_LANES_INLINE void store(const Fe8& a, std::uint64_t* p) noexcept {
  for (int i = 0; i < 5; ++i) _mm512_storeu_si512(p + i * kLanes, a.v[i]);
}

VELTO_SECP_LANES_INLINE Fe8 one() noexcept {
  const V zero = _mm512_setzero_si512();
  return Fe8{{set1(1), zero, zero, zero, zero}};
}

VELTO_SECP_LANES_INLINE Fe8 blend(__mmask8 take_b, const Fe8& a, const Fe8& b) noexcept {
  Fe8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_mask_blend_epi64(take_b, a.v[i], b.v[i]);
  return r;
}

struct Jac8 {
  Fe8 x, y, z;
};

// 2a, for points other than the identity (the curve has no point of order 2,
// so y is never 0).
VELTO_SECP_LANES_INLINE Jac8 dbl(const Jac8& a) noexcept {
  const Fe8 xx = sqr(a.x);
  const Fe8 yy = sqr(a.y);
  const Fe8 s = shl<2>(mul(a.x, yy));  // 4·x·y²
  const Fe8 m = times3(xx);            // 3·x²
  Jac8 r;
  r.x = sub_times<2>(sqr(m), s);
  r.y = sub_times<8>(mul(m, sub(s, r.x)), sqr(yy));
  r.z = shl<1>(mul(a.y, a.z));
  return r;
}

// a + (bx, by) for distinct points that are not each other's negation; where
// they are, h = 0 and the result's Z is 0.
VELTO_SECP_LANES_INLINE Jac8 add_mixed(const Jac8& a, const Fe8& bx, const Fe8& by) noexcept {
  const Fe8 zz = sqr(a.z);
  const Fe8 u2 = mul(bx, zz);
  const Fe8 s2 = mul(mul(by, zz), a.z);
  const Fe8 h = sub(u2, a.x);
  const Fe8 r = sub(s2, a.y);
  const Fe8 hh = sqr(h);
  const Fe8 hhh = mul(hh, h);
  const Fe8 v = mul(a.x, hh);
  Jac8 out;
  out.x = sub_sub_times<2>(sqr(r), hhh, v);
  out.y = sub(mul(r, sub(v, out.x)), mul(a.y, hhh));
  out.z = mul(a.z, h);
  return out;
}

// Per slot the multiples P, 2P, ..., EP of each lane's point, affine, into
// in.table (entry e of slot s, holding (e + 1)P, at (s·E + e)·10·kLanes). The
// multiples are Jacobian sums (kP = (k − 1)P + P never meets an exceptional
// case for k ≤ 128, as P has prime order far above), made affine together
// with one inversion per lane.
void build_tables(const SumInput& in, std::size_t entries) noexcept {
  const std::size_t per_slot = entries - 1;  // entries with a Z other than 1
  std::uint64_t* zs = in.scratch;
  std::uint64_t* prefix = in.scratch + in.slots * per_slot * 5 * kLanes;
  for (std::size_t s = 0; s < in.slots; ++s) {
    const std::uint64_t* pt = in.points + s * 10 * kLanes;
    const Fe8 px = load(pt);
    const Fe8 py = load(pt + 5 * kLanes);
    std::uint64_t* t = in.table + s * entries * 10 * kLanes;
    store(px, t);
    store(py, t + 5 * kLanes);
    Jac8 acc{px, py, one()};
    for (std::size_t e = 1; e < entries; ++e) {
      acc = e == 1 ? dbl(acc) : add_mixed(acc, px, py);
      std::uint64_t* entry = t + e * 10 * kLanes;
      store(acc.x, entry);
      store(acc.y, entry + 5 * kLanes);
      store(acc.z, zs + (s * per_slot + e - 1) * 5 * kLanes);
    }
  }
  const std::size_t count = in.slots * per_slot;
  Fe8 running = one();
  for (std::size_t i = 0; i < count; ++i) {
    store(running, prefix + i * 5 * kLanes);
    running = mul(running, load(zs + i * 5 * kLanes));
  }
  Fe8 inv = secp256k1_chains::inverse_power(running);
  for (std::size_t i = count; i-- > 0;) {
    const Fe8 zi = mul(inv, load(prefix + i * 5 * kLanes));
    inv = mul(inv, load(zs + i * 5 * kLanes));
    const Fe8 zi2 = sqr(zi);
    const std::size_t s = i / per_slot;
    const std::size_t e = i % per_slot + 1;
    std::uint64_t* entry = in.table + (s * entries + e) * 10 * kLanes;
    store(mul(load(entry), zi2), entry);
    store(mul(mul(load(entry + 5 * kLanes), zi2), zi), entry + 5 * kLanes);
  }
}

}  // namespace

void fe_add(const FeLanes& a, const FeLanes& b, FeLanes& out) noexcept {
  store(add(load(&a.v[0][0]), load(&b.v[0][0])), &out.v[0][0]);
}

void fe_sub(const FeLanes& a, const FeLanes& b, FeLanes& out) noexcept {
  store(sub(load(&a.v[0][0]), load(&b.v[0][0])), &out.v[0][0]);
}

void fe_mul(const FeLanes& a, const FeLanes& b, FeLanes& out) noexcept {
  store(mul(load(&a.v[0][0]), load(&b.v[0][0])), &out.v[0][0]);
}

void fe_sqr(const FeLanes& a, FeLanes& out) noexcept { store(sqr(load(&a.v[0][0])), &out.v[0][0]); }

void fe_normalize(const FeLanes& a, FeLanes& out) noexcept { store(normalize(load(&a.v[0][0])), &out.v[0][0]); }

void sqrt_power_pair_ifma(const std::uint64_t a[2][5], std::uint64_t out[2][5]) noexcept {
  Fe4 x;
  for (int i = 0; i < 5; ++i) x.v[i] = _mm256_set_epi64x(0, 0, static_cast<long long>(a[1][i]), static_cast<long long>(a[0][i]));
  const Fe4 r = secp256k1_chains::sqrt_power(x);
  for (int i = 0; i < 5; ++i) {
    alignas(32) std::uint64_t w[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), r.v[i]);
    out[0][i] = w[0];
    out[1][i] = w[1];
  }
}

void sum_ifma(const SumInput& in, SumOutput& out) noexcept {
  const std::size_t entries = std::size_t{1} << (in.width - 1);
  build_tables(in, entries);

  const V lane_ids = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  const V one64 = set1(1);
  Jac8 acc{};
  for (int i = 0; i < 5; ++i) acc.x.v[i] = acc.y.v[i] = acc.z.v[i] = _mm512_setzero_si512();
  __mmask8 started = 0;
  for (std::size_t w = in.windows; w-- > 0;) {
    if (started != 0) {
      for (unsigned k = 0; k < in.width; ++k) acc = dbl(acc);
    }
    for (std::size_t s = 0; s < in.slots; ++s) {
      if (w >= in.slot_windows[s]) continue;
      const V d = _mm512_cvtepi8_epi64(_mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(in.digits + (w * in.slots + s) * kLanes)));
      const __mmask8 nonzero = _mm512_test_epi64_mask(d, d);
      if (nonzero == 0) continue;
      const __mmask8 negative = _mm512_cmplt_epi64_mask(d, _mm512_setzero_si512());
      // Word index of limb 0 of x of entry |d| − 1 in lane l (entries are
      // 80 = 64 + 16 words apart), counted from the slot's table; lanes with
      // a zero digit load nothing.
      const V e = sub64(_mm512_abs_epi64(d), one64);
      const V index = add64(add64(_mm512_slli_epi64(e, 6), _mm512_slli_epi64(e, 4)), lane_ids);
      const std::uint64_t* base = in.table + s * entries * 10 * kLanes;
      Fe8 ex;
      Fe8 ey;
      for (int i = 0; i < 5; ++i) {
        ex.v[i] = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), nonzero, index, base + i * kLanes, 8);
        ey.v[i] = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), nonzero, index, base + (5 + i) * kLanes, 8);
      }
      ey = blend(negative, ey, sub(Fe8{}, ey));
      const Jac8 sum = add_mixed(acc, ex, ey);
      const __mmask8 adds = nonzero & started;
      const __mmask8 starts = nonzero & static_cast<__mmask8>(~started);
      acc.x = blend(starts, blend(adds, acc.x, sum.x), ex);
      acc.y = blend(starts, blend(adds, acc.y, sum.y), ey);
      acc.z = blend(starts, blend(adds, acc.z, sum.z), one());
      started |= nonzero;
    }
  }
  store(acc.x, &out.x.v[0][0]);
  store(acc.y, &out.y.v[0][0]);
  store(acc.z, &out.z.v[0][0]);
  out.started = started;
}

}  // namespace velto::crypto::secp256k1_lanes
