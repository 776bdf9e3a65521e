// Variable-time multi-scalar multiplication on secp256k1 (public inputs).
//
// Strauss: per term the scalar in width-w NAF with a table of the odd
// multiples P, 3P, ..., (2^(w−1) − 1)P (all tables made affine together with
// one inversion), the width chosen by the scalar's length (2 and no table
// for short scalars, 4 up to 160 bits, 5 above); one shared chain of
// doublings, one mixed addition per non-zero digit. Pippenger (many terms): signed
// base-2^c digits, per window one mixed addition per term into 2^(c−1)
// buckets, then the buckets summed by running sums.
//
// A scalar above n/2 is replaced by n − s with the point negated, so small
// negative scalars (Lagrange coefficients over consecutive ids) are short,
// and the doubling chain starts at the highest digit of all terms.
#include "crypto/secp256k1_msm.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "crypto/error.hpp"
#include "crypto/secp256k1_chains.hpp"

namespace velto::crypto::secp256k1_vartime {
namespace {

using detail::u128;

Affine negate(const Affine& a) noexcept { return Affine{a.x, -a.y}; }

// A term ready for the sum: its point and its scalar, at most n/2 (the point
// negated when the scalar was above n/2), as four words.
struct Term {
  Affine point;
  std::array<std::uint64_t, 4> k;
};

// The terms that contribute: zero scalars and identity points dropped.
std::vector<Term> prepare_terms(std::span<const Scalar> scalars, std::span<const Point> points) {
  if (scalars.size() != points.size()) panic("multi_mul: scalar and point counts differ");
  std::vector<Term> terms;
  terms.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].is_identity() || scalars[i].is_zero()) continue;
    Affine a = affine_of(points[i]);
    if (scalars[i].is_high()) {
      terms.push_back(Term{negate(a), (-scalars[i]).words()});
    } else {
      terms.push_back(Term{a, scalars[i].words()});
    }
  }
  return terms;
}

// `count` (at most 32) bits of k from bit `pos` up; bits from 256 up are 0.
std::uint32_t bits_at(const std::array<std::uint64_t, 4>& k, std::size_t pos, int count) {
  if (pos >= 256) return 0;
  const std::size_t word = pos / 64;
  const std::size_t shift = pos % 64;
  std::uint64_t v = k[word] >> shift;
  if (shift + static_cast<std::size_t>(count) > 64 && word + 1 < 4) v |= k[word + 1] << (64 - shift);
  return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << count) - 1));
}

// The first bit of k at or above `from` that differs from `value` (0 or 1),
// bits from 256 up read as 0; 257 when there is none.
std::size_t next_bit_other_than(const std::array<std::uint64_t, 4>& k, std::size_t from, std::uint32_t value) {
  for (std::size_t word = from / 64; word < 4; ++word) {
    std::uint64_t v = value == 0 ? k[word] : ~k[word];
    if (word == from / 64) v &= ~std::uint64_t{0} << (from % 64);
    if (v != 0) return 64 * word + static_cast<std::size_t>(__builtin_ctzll(v));
  }
  return value == 0 ? 257 : std::max<std::size_t>(from, 256);
}

// The non-zero digits of the width-w NAF of k (below 2^255), lowest first:
// each odd with |d| < 2^(w−1), at bits below 257, with k = Σ d·2^bit. Runs of
// bits equal to the carry are skipped a word at a time, a non-zero digit
// takes w bits at once. `emit(bit, digit)` receives them.
template <class Emit>
void wnaf(const std::array<std::uint64_t, 4>& k, int w, Emit emit) {
  std::uint32_t carry = 0;
  for (std::size_t bit = next_bit_other_than(k, 0, 0); bit < 257; bit = next_bit_other_than(k, bit, carry)) {
    std::int32_t word = static_cast<std::int32_t>(bits_at(k, bit, w) + carry);
    carry = static_cast<std::uint32_t>(word >> (w - 1)) & 1;
    word -= static_cast<std::int32_t>(carry << w);
    emit(bit, word);
    bit += static_cast<std::size_t>(w);
    if (bit >= 257) break;
  }
  if (carry != 0) panic("multi_mul: a scalar outran its digits");
}

// Affine forms of Jacobian points none of which is the identity, with one
// inversion (products forward, then one factor peeled off per point).
std::vector<Affine> batch_to_affine(std::span<const Jacobian> in) {
  std::vector<Affine> out(in.size());
  if (in.empty()) return out;
  std::vector<Fe> prefix(in.size());
  Fe acc = Fe::from_u64(1);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i].infinity) panic("batch_to_affine: the identity has no affine form");
    prefix[i] = acc;
    acc = acc * in[i].z;
  }
  Fe inv = invert(acc);
  for (std::size_t i = in.size(); i-- > 0;) {
    const Fe zi = inv * prefix[i];
    inv = inv * in[i].z;
    const Fe zi2 = square(zi);
    out[i] = Affine{in[i].x * zi2, in[i].y * zi2 * zi};
  }
  return out;
}

// Scalars up to this many bits take width 4 (see multi_mul_strauss).
constexpr std::size_t kMediumScalarBits = 160;
// Digits of a scalar below 2^255 in width-w NAF lie below bit 257.
constexpr std::size_t kMaxDigits = 257;

// For each term i the odd multiples P, 3P, ..., (2m − 1)P, m = offsets[i + 1]
// − offsets[i], affine, at offsets[i] on. The multiples are summed with mixed
// additions of 2P on the curve isomorphic under (x, y) → (x·Z², y·Z³), Z the
// Jacobian Z of 2P, where 2P is affine (the addition formulas do not use the
// curve's constant); their Z times Z is their Z on the curve itself.
std::vector<Affine> odd_multiples_table(std::span<const Term> terms, std::span<const std::size_t> offsets) {
  std::vector<Jacobian> odd(offsets.back());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    Jacobian* t = &odd[offsets[i]];
    const std::size_t count = offsets[i + 1] - offsets[i];
    t[0] = to_jacobian(terms[i].point);
    if (count == 1) continue;
    // The curve has no point of order 2, so 2P is not the identity.
    const Jacobian twice = dbl(t[0]);
    const Fe zz = square(twice.z);
    const Affine twice_iso{twice.x, twice.y};
    t[0] = Jacobian{terms[i].point.x * zz, terms[i].point.y * zz * twice.z, Fe::from_u64(1), false};
    for (std::size_t j = 1; j < count; ++j) t[j] = add_mixed(t[j - 1], twice_iso);
    // Back on the curve. (2j + 1)P is never the identity, as P has prime
    // order far above 2j + 1.
    for (std::size_t j = 0; j < count; ++j) t[j].z = t[j].z * twice.z;
  }
  return batch_to_affine(odd);
}

// The signed digit of window `w` (bits c·w .. c·w + c − 1) given the carry of
// the window below; updates the carry. Digits lie in [−2^(c−1), 2^(c−1)].
int signed_digit(const std::array<std::uint64_t, 4>& k, int c, int w, int& carry) {
  const int bit = c * w;
  std::uint64_t bits = 0;
  if (bit < 256) {
    const int word = bit / 64;
    const int shift = bit % 64;
    bits = k[word] >> shift;
    if (shift + c > 64 && word + 1 < 4) bits |= k[word + 1] << (64 - shift);
    bits &= (std::uint64_t{1} << c) - 1;
  }
  int d = static_cast<int>(bits) + carry;
  carry = 0;
  if (d > (1 << (c - 1))) {
    d -= 1 << c;
    carry = 1;
  }
  return d;
}

// Scalars up to this many bits take the table-free width.
constexpr std::size_t kShortScalarBits = 24;

std::size_t bit_length(const std::array<std::uint64_t, 4>& k) {
  for (std::size_t i = 4; i-- > 0;) {
    if (k[i] != 0) return 64 * i + 64 - static_cast<std::size_t>(__builtin_clzll(k[i]));
  }
  return 0;
}

int pippenger_window(std::size_t n) {
  if (n < 200) return 6;
  if (n < 500) return 7;
  if (n < 1500) return 8;
  if (n < 4000) return 9;
  return 10;
}

}  // namespace

namespace {

// The four 64-bit words of a fully carried value (limbs below 2^52, the top
// one below 2^48), least significant first.
std::array<std::uint64_t, 4> words_of(const Fe& f) noexcept {
  return {f.n[0] | f.n[1] << 52, f.n[1] >> 12 | f.n[2] << 40, f.n[2] >> 24 | f.n[3] << 28, f.n[3] >> 36 | f.n[4] << 16};
}

}  // namespace

Fe Fe::from_bytes(const std::uint8_t* be) noexcept {
  std::array<std::uint64_t, 4> w{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 8; ++j) w[i] = (w[i] << 8) | be[(3 - i) * 8 + j];
  }
  using detail::kMask52;
  return Fe{{w[0] & kMask52, (w[0] >> 52 | w[1] << 12) & kMask52, (w[1] >> 40 | w[2] << 24) & kMask52,
             (w[2] >> 28 | w[3] << 36) & kMask52, w[3] >> 16}};
}

ByteArray<32> Fe::to_bytes() const noexcept {
  const std::array<std::uint64_t, 4> w = words_of(normalized());
  ByteArray<32> out;
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 8; ++j) out[(3 - i) * 8 + j] = static_cast<std::uint8_t>(w[i] >> (56 - 8 * j));
  }
  return out;
}

Fe Fe::normalized() const noexcept {
  // Two carry passes leave limbs below 2^52 (the top one below 2^48), so a
  // value below 2^256 < 2p: one subtraction of p is the rest.
  Fe r = detail::carry(detail::carry(*this));
  const bool at_least_p = r.n[4] == detail::kMask48 && (r.n[3] & r.n[2] & r.n[1]) == detail::kMask52 &&
                          r.n[0] >= 0xFFFFEFFFFFC2FULL;
  if (at_least_p) {
    r.n[0] -= 0xFFFFEFFFFFC2FULL;
    r.n[1] = r.n[2] = r.n[3] = r.n[4] = 0;
  }
  return r;
}

namespace {

// The root when it squares back to a.
std::optional<Fe> checked_root(const Fe& root, const Fe& a) noexcept {
  if (!(square(root) == a)) return std::nullopt;
  return root;
}

}  // namespace

Fe invert(const Fe& a) noexcept { return secp256k1_chains::inverse_power(a); }

std::optional<Fe> sqrt(const Fe& a) noexcept { return checked_root(secp256k1_chains::sqrt_power(a), a); }

std::array<std::optional<Fe>, 2> sqrt_pair(const Fe& a, const Fe& b) noexcept {
  if (!lanes_available()) return {sqrt(a), sqrt(b)};
  std::uint64_t in[2][5];
  std::uint64_t out[2][5];
  const Fe carried[2] = {detail::carry(detail::carry(a)), detail::carry(detail::carry(b))};
  for (int e = 0; e < 2; ++e) {
    for (int i = 0; i < 5; ++i) in[e][i] = carried[e].n[i];
  }
  secp256k1_lanes::sqrt_power_pair_ifma(in, out);
  return {checked_root(Fe{{out[0][0], out[0][1], out[0][2], out[0][3], out[0][4]}}, a),
          checked_root(Fe{{out[1][0], out[1][1], out[1][2], out[1][3], out[1][4]}}, b)};
}

std::optional<Fe> fe_from_canonical_bytes(const std::uint8_t* be) noexcept {
  const Fe f = Fe::from_bytes(be);
  // Below p exactly when normalising changes nothing.
  if (f.normalized().n != f.n) return std::nullopt;
  return f;
}

Jacobian to_jacobian(const Affine& a) noexcept { return Jacobian{a.x, a.y, Fe::from_u64(1), false}; }

Jacobian dbl(const Jacobian& a) noexcept {
  // The curve has no point of order 2, so y is never 0 here.
  if (a.infinity) return a;
  const Fe xx = square(a.x);
  const Fe yy = square(a.y);
  const Fe yyyy = square(yy);
  Fe s = square(a.x + yy) - xx - yyyy;
  s = s + s;                // 4·x·y²
  const Fe m = xx + xx + xx;  // 3·x²
  Jacobian r;
  r.infinity = false;
  r.x = square(m) - s - s;
  Fe y8 = yyyy + yyyy;
  y8 = y8 + y8;
  y8 = y8 + y8;
  r.y = m * (s - r.x) - y8;
  r.z = a.y * a.z;
  r.z = r.z + r.z;
  return r;
}

Jacobian add_mixed(const Jacobian& a, const Affine& b) noexcept {
  if (a.infinity) return to_jacobian(b);
  const Fe zz = square(a.z);
  const Fe u2 = b.x * zz;
  const Fe s2 = b.y * zz * a.z;
  const Fe h = u2 - a.x;
  const Fe r = s2 - a.y;
  if (h.is_zero()) {
    if (r.is_zero()) return dbl(a);
    return Jacobian{};  // b = −a
  }
  const Fe hh = square(h);
  const Fe hhh = hh * h;
  const Fe v = a.x * hh;
  Jacobian out;
  out.infinity = false;
  out.x = square(r) - hhh - v - v;
  out.y = r * (v - out.x) - a.y * hhh;
  out.z = a.z * h;
  return out;
}

Jacobian add(const Jacobian& a, const Jacobian& b) noexcept {
  if (a.infinity) return b;
  if (b.infinity) return a;
  const Fe z1z1 = square(a.z);
  const Fe z2z2 = square(b.z);
  const Fe u1 = a.x * z2z2;
  const Fe u2 = b.x * z1z1;
  const Fe s1 = a.y * z2z2 * b.z;
  const Fe s2 = b.y * z1z1 * a.z;
  const Fe h = u2 - u1;
  const Fe r = s2 - s1;
  if (h.is_zero()) {
    if (r.is_zero()) return dbl(a);
    return Jacobian{};
  }
  const Fe hh = square(h);
  const Fe hhh = hh * h;
  const Fe v = u1 * hh;
  Jacobian out;
  out.infinity = false;
  out.x = square(r) - hhh - v - v;
  out.y = r * (v - out.x) - s1 * hhh;
  out.z = a.z * b.z * h;
  return out;
}

bool same_point(const Jacobian& a, const Jacobian& b) noexcept {
  if (a.infinity || b.infinity) return a.infinity == b.infinity;
  const Fe z1z1 = square(a.z);
  const Fe z2z2 = square(b.z);
  return a.x * z2z2 == b.x * z1z1 && a.y * z2z2 * b.z == b.y * z1z1 * a.z;
}

Affine affine_of(const Point& p) {
  const ByteArray<65> u = p.to_uncompressed();
  return Affine{Fe::from_bytes(u.data() + 1), Fe::from_bytes(u.data() + 33)};
}

Point to_point(const Jacobian& p) {
  if (p.infinity) return Point::identity();
  const Fe zi = invert(p.z);
  const Fe zi2 = square(zi);
  ByteArray<65> u;
  u[0] = 0x04;
  const ByteArray<32> x = (p.x * zi2).to_bytes();
  const ByteArray<32> y = (p.y * zi2 * zi).to_bytes();
  std::memcpy(u.data() + 1, x.data(), 32);
  std::memcpy(u.data() + 33, y.data(), 32);
  std::optional<Point> out = Point::from_sec1_strict(u);
  if (!out) panic("multi_mul: the sum is not a curve point");
  return *out;
}

Point multi_mul_strauss(std::span<const Scalar> scalars, std::span<const Point> points) {
  const std::vector<Term> terms = prepare_terms(scalars, points);
  if (terms.empty()) return Point::identity();

  // Per term a width by the scalar's length: short scalars (Lagrange
  // coefficients over consecutive ids) width 2, which needs no table beyond
  // the point itself; up to 160 bits (128-bit check weights) width 4 with
  // P, 3P, 5P, 7P; longer ones width 5 with P, 3P, ..., 15P.
  std::vector<int> widths(terms.size());
  std::vector<std::size_t> offsets(terms.size() + 1, 0);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::size_t bits = bit_length(terms[i].k);
    widths[i] = bits <= kShortScalarBits ? 2 : bits <= kMediumScalarBits ? 4 : 5;
    offsets[i + 1] = offsets[i] + (std::size_t{1} << (widths[i] - 2));
  }
  const std::vector<Affine> table = odd_multiples_table(terms, offsets);

  // The digits of all terms, grouped by bit (a counting sort), so that the
  // doubling chain visits only the non-zero ones.
  struct Digit {
    std::uint32_t entry;  // table index of |d|·P
    bool negative;
  };
  std::vector<std::uint32_t> at_bit(kMaxDigits + 1, 0);
  std::vector<std::pair<std::uint16_t, std::int8_t>> raw;
  std::vector<std::uint32_t> raw_term;
  raw.reserve(terms.size() * 64);
  raw_term.reserve(terms.size() * 64);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    wnaf(terms[i].k, widths[i], [&](std::size_t bit, std::int32_t d) {
      raw.emplace_back(static_cast<std::uint16_t>(bit), static_cast<std::int8_t>(d));
      raw_term.push_back(static_cast<std::uint32_t>(i));
      ++at_bit[bit + 1];
    });
  }
  std::size_t top = 0;
  for (std::size_t bit = 0; bit < kMaxDigits; ++bit) {
    if (at_bit[bit + 1] != 0) top = bit + 1;
    at_bit[bit + 1] += at_bit[bit];
  }
  std::vector<Digit> digits(raw.size());
  {
    std::vector<std::uint32_t> fill(at_bit.begin(), at_bit.end() - 1);
    for (std::size_t r = 0; r < raw.size(); ++r) {
      const auto [bit, d] = raw[r];
      const std::uint32_t magnitude = static_cast<std::uint32_t>(d < 0 ? -d : d);
      digits[fill[bit]++] = Digit{static_cast<std::uint32_t>(offsets[raw_term[r]] + magnitude / 2), d < 0};
    }
  }

  Jacobian acc;
  for (std::size_t bit = top; bit-- > 0;) {
    acc = dbl(acc);
    for (std::uint32_t e = at_bit[bit]; e < at_bit[bit + 1]; ++e) {
      const Affine& entry = table[digits[e].entry];
      acc = add_mixed(acc, digits[e].negative ? negate(entry) : entry);
    }
  }
  return to_point(acc);
}

Point multi_mul_pippenger(std::span<const Scalar> scalars, std::span<const Point> points) {
  const std::vector<Term> terms = prepare_terms(scalars, points);
  if (terms.empty()) return Point::identity();
  const int c = pippenger_window(terms.size());
  // Scalars are at most n/2 < 2^255, so the windows up to bit 255 and a last
  // carry fit in 256/c + 1 windows.
  const int windows = 256 / c + 1;

  std::vector<int> digits(terms.size() * static_cast<std::size_t>(windows));
  for (std::size_t i = 0; i < terms.size(); ++i) {
    int carry = 0;
    for (int w = 0; w < windows; ++w) {
      digits[i * static_cast<std::size_t>(windows) + static_cast<std::size_t>(w)] =
          signed_digit(terms[i].k, c, w, carry);
    }
    if (carry != 0) panic("multi_mul: a scalar outran its windows");
  }

  std::vector<Jacobian> buckets(std::size_t{1} << (c - 1));
  Jacobian acc;
  for (int w = windows; w-- > 0;) {
    for (int k = 0; k < c; ++k) acc = dbl(acc);
    std::fill(buckets.begin(), buckets.end(), Jacobian{});
    for (std::size_t i = 0; i < terms.size(); ++i) {
      const int d = digits[i * static_cast<std::size_t>(windows) + static_cast<std::size_t>(w)];
      if (d > 0) {
        Jacobian& b = buckets[static_cast<std::size_t>(d - 1)];
        b = add_mixed(b, terms[i].point);
      } else if (d < 0) {
        Jacobian& b = buckets[static_cast<std::size_t>(-d - 1)];
        b = add_mixed(b, negate(terms[i].point));
      }
    }
    // Σ (j+1)·bucket[j] as a sum of running sums from the top bucket down.
    Jacobian running;
    Jacobian window_sum;
    for (std::size_t j = buckets.size(); j-- > 0;) {
      running = add(running, buckets[j]);
      window_sum = add(window_sum, running);
    }
    acc = add(acc, window_sum);
  }
  return to_point(acc);
}

namespace lanes = secp256k1_lanes;
using lanes::kLanes;

secp256k1_lanes::FeLanes to_lanes(const std::array<Fe, kLanes>& in) noexcept {
  lanes::FeLanes out;
  for (std::size_t l = 0; l < kLanes; ++l) {
    const Fe f = detail::carry(detail::carry(in[l]));
    for (std::size_t i = 0; i < 5; ++i) out.v[i][l] = f.n[i];
  }
  return out;
}

std::array<Fe, kLanes> from_lanes(const secp256k1_lanes::FeLanes& in) noexcept {
  std::array<Fe, kLanes> out;
  for (std::size_t l = 0; l < kLanes; ++l) {
    for (std::size_t i = 0; i < 5; ++i) out[l].n[i] = in.v[i][l];
  }
  return out;
}

bool lanes_available() noexcept {
  static const bool available = lanes::ifma_supported();
  return available;
}

namespace {

// The window width of the lane sum for slots whose longest scalars have
// `slot_bits` bits: per slot one addition per window, against a table of
// 2^(c−1) multiples per slot (an addition and a share of the batched
// inversion, about 1.6 additions each); the doublings are the same for all.
unsigned lanes_window(std::span<const std::size_t> slot_bits) {
  unsigned best = 2;
  double best_cost = 0;
  for (unsigned c = 2; c <= 6; ++c) {
    double cost = 1.6 * static_cast<double>(slot_bits.size()) * static_cast<double>((1U << (c - 1)) - 1);
    for (const std::size_t bits : slot_bits) cost += static_cast<double>(bits / c + 1);
    if (c == 2 || cost < best_cost) {
      best = c;
      best_cost = cost;
    }
  }
  return best;
}

}  // namespace

std::optional<Point> try_multi_mul_lanes(std::span<const Scalar> scalars, std::span<const Point> points) {
  if (!lanes_available()) panic("multi_mul_lanes: the lane kernel does not run on this machine");
  std::vector<Term> terms = prepare_terms(scalars, points);
  if (terms.empty()) return Point::identity();

  // Longest scalars first, so that the terms of one slot have about the same
  // number of windows.
  std::vector<std::size_t> bits(terms.size());
  std::vector<std::size_t> order(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    bits[i] = bit_length(terms[i].k);
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bits[a] > bits[b]; });
  const std::size_t slots = (terms.size() + kLanes - 1) / kLanes;
  std::vector<std::size_t> slot_bits(slots);
  for (std::size_t s = 0; s < slots; ++s) slot_bits[s] = bits[order[s * kLanes]];
  const unsigned c = lanes_window(slot_bits);
  // Scalars are at most n/2 < 2^255: the windows up to bit 255 and a last
  // carry.
  const std::size_t windows = 256 / c + 1;

  std::vector<std::uint64_t> lane_points(slots * 10 * kLanes);
  std::vector<std::int8_t> digits(windows * slots * kLanes, 0);
  std::vector<std::uint32_t> slot_windows(slots, 0);
  for (std::size_t j = 0; j < slots * kLanes; ++j) {
    const std::size_t s = j / kLanes;
    const std::size_t l = j % kLanes;
    // A lane without a term holds the first term's point and zero digits.
    const Term& term = terms[order[j < terms.size() ? j : 0]];
    const Fe x = term.point.x.normalized();
    const Fe y = term.point.y.normalized();
    for (std::size_t i = 0; i < 5; ++i) {
      lane_points[(s * 10 + i) * kLanes + l] = x.n[i];
      lane_points[(s * 10 + 5 + i) * kLanes + l] = y.n[i];
    }
    if (j >= terms.size()) continue;
    // A scalar of b bits has its digits, the last carry included, in the
    // windows up to b / c.
    const std::size_t term_windows = std::min(windows, bits[order[j]] / c + 1);
    int carry = 0;
    for (std::size_t w = 0; w < term_windows; ++w) {
      const int d = signed_digit(term.k, static_cast<int>(c), static_cast<int>(w), carry);
      digits[(w * slots + s) * kLanes + l] = static_cast<std::int8_t>(d);
      if (d != 0) slot_windows[s] = std::max(slot_windows[s], static_cast<std::uint32_t>(w + 1));
    }
    if (carry != 0) panic("multi_mul: a scalar outran its windows");
  }

  const std::size_t entries = std::size_t{1} << (c - 1);
  std::vector<std::uint64_t> table(slots * entries * 10 * kLanes);
  std::vector<std::uint64_t> scratch(2 * slots * entries * 5 * kLanes);
  lanes::SumInput in;
  in.slots = slots;
  in.width = c;
  in.windows = windows;
  in.points = lane_points.data();
  in.digits = digits.data();
  in.slot_windows = slot_windows.data();
  in.table = table.data();
  in.scratch = scratch.data();
  lanes::SumOutput out;
  lanes::sum_ifma(in, out);

  const std::array<Fe, kLanes> xs = from_lanes(out.x);
  const std::array<Fe, kLanes> ys = from_lanes(out.y);
  const std::array<Fe, kLanes> zs = from_lanes(out.z);
  Jacobian acc;
  for (std::size_t l = 0; l < kLanes; ++l) {
    if ((out.started >> l & 1) == 0) continue;
    if (zs[l].is_zero()) return std::nullopt;
    acc = add(acc, Jacobian{xs[l], ys[l], zs[l], false});
  }
  return to_point(acc);
}

Point multi_mul_lanes(std::span<const Scalar> scalars, std::span<const Point> points) {
  std::optional<Point> r = try_multi_mul_lanes(scalars, points);
  if (r) return *r;
  return multi_mul_strauss(scalars, points);
}

Point multi_mul(std::span<const Scalar> scalars, std::span<const Point> points) {
  if (scalars.size() >= kLanesFrom && scalars.size() <= kLanesTo && lanes_available()) {
    return multi_mul_lanes(scalars, points);
  }
  if (scalars.size() >= kPippengerFrom) return multi_mul_pippenger(scalars, points);
  return multi_mul_strauss(scalars, points);
}

}  // namespace velto::crypto::secp256k1_vartime
