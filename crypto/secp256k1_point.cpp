// Curve points on top of libsecp256k1.
//
// The library has no identity point: it refuses zero scalars and fails when
// a sum comes out at infinity. Point keeps an explicit identity flag and
// routes around those cases; the payload of an identity is never read.

#include <cstring>
#include <vector>

#include "crypto/error.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "crypto/secp256k1_msm.hpp"
#include "crypto/secret.hpp"

namespace velto::crypto {
namespace {

constexpr ByteArray<33> kGeneratorCompressed = {
    0x02, 0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87, 0x0B, 0x07,
    0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98};

// The scalar's bytes with 0 replaced by 1 (constant time), for the library
// calls that refuse 0; the caller marks the result as the identity instead.
SecretArray<32> nonzero_bytes(const Scalar& k) {
  const Scalar kk = Scalar::select(k, Scalar::one(), k.is_zero());
  ByteArray<32> b = kk.to_bytes();
  SecretArray<32> out(b);
  secure_wipe(b.data(), b.size());
  return out;
}

namespace vt = secp256k1_vartime;

// x³ + 7, the square of y on the curve.
vt::Fe curve_rhs(const vt::Fe& x) { return vt::square(x) * x + vt::Fe::from_u64(7); }

// The point with x (32 bytes big-endian) and the root y of x³ + 7, or its
// negation, whichever has the given parity; nothing without a root.
// libsecp256k1's parser takes the uncompressed form, and checks the curve
// equation once more.
std::optional<Point> point_with_root(const std::uint8_t* x_be, const std::optional<vt::Fe>& y, bool odd_y) {
  if (!y) return std::nullopt;
  ByteArray<32> y_bytes = y->to_bytes();
  // y is never 0 (the curve has no point of order 2), so −y has the other parity.
  if (((y_bytes[31] & 1) != 0) != odd_y) y_bytes = (-*y).to_bytes();
  ByteArray<65> u;
  u[0] = 0x04;
  std::memcpy(u.data() + 1, x_be, 32);
  std::memcpy(u.data() + 33, y_bytes.data(), 32);
  return Point::from_sec1_strict(u);
}

// The point with x (32 bytes big-endian) and a y of the given parity, or
// nothing when x is p or more or no point has it. The square root is our
// own.
std::optional<Point> lift_x(const std::uint8_t* x_be, bool odd_y) {
  const std::optional<vt::Fe> x = vt::fe_from_canonical_bytes(x_be);
  if (!x) return std::nullopt;
  return point_with_root(x_be, vt::sqrt(curve_rhs(*x)), odd_y);
}

// Whether from_compressed would take a square root for these bytes.
bool lifts_x(ByteSpan bytes) {
  return bytes.size() == 33 && (bytes[0] == 0x02 || bytes[0] == 0x03 || bytes[0] == 0x05);
}

}  // namespace

const secp256k1_context* secp256k1_ctx() {
  // Never destroyed: it must outlive every static that might still use it.
  static const secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (c == nullptr) panic("secp256k1_context_create failed");
    SecretArray<32> seed;
    os_random(seed.mut_span());
    if (secp256k1_context_randomize(c, seed.data()) != 1) panic("secp256k1_context_randomize failed");
    return c;
  }();
  return ctx;
}

Point::Point() noexcept : pk_{}, identity_(true) {}

Point Point::from_raw(const secp256k1_pubkey& pk) noexcept {
  Point p;
  p.pk_ = pk;
  p.identity_ = false;
  return p;
}

const secp256k1_pubkey& Point::raw() const {
  if (identity_) panic("the identity point has no libsecp256k1 form");
  return pk_;
}

Point Point::generator() noexcept {
  static const Point g = [] {
    secp256k1_pubkey pk;
    if (secp256k1_ec_pubkey_parse(secp256k1_ctx(), &pk, kGeneratorCompressed.data(),
                                  kGeneratorCompressed.size()) != 1) {
      panic("cannot parse the secp256k1 generator");
    }
    return from_raw(pk);
  }();
  return g;
}

Point Point::base_mul(const Scalar& k) {
  const SecretArray<32> kb = nonzero_bytes(k);
  Point r;
  if (secp256k1_ec_pubkey_create(secp256k1_ctx(), &r.pk_, kb.data()) != 1) {
    panic("secp256k1_ec_pubkey_create refused a valid scalar");
  }
  r.identity_ = k.is_zero();
  return r;
}

Point operator*(const Point& p, const Scalar& k) {
  if (p.identity_) return Point();
  const SecretArray<32> kb = nonzero_bytes(k);
  Point r = p;
  if (secp256k1_ec_pubkey_tweak_mul(secp256k1_ctx(), &r.pk_, kb.data()) != 1) {
    panic("secp256k1_ec_pubkey_tweak_mul refused a valid scalar");
  }
  r.identity_ = k.is_zero();
  return r;
}

Point operator-(const Point& a) {
  Point r = a;
  if (!r.identity_ && secp256k1_ec_pubkey_negate(secp256k1_ctx(), &r.pk_) != 1) {
    panic("secp256k1_ec_pubkey_negate refused a valid key");
  }
  return r;
}

Point operator+(const Point& a, const Point& b) {
  if (a.identity_) return b;
  if (b.identity_) return a;
  const secp256k1_pubkey* ins[2] = {&a.pk_, &b.pk_};
  Point r;
  // The only failure of combine is a sum at infinity.
  r.identity_ = secp256k1_ec_pubkey_combine(secp256k1_ctx(), &r.pk_, ins, 2) != 1;
  return r;
}

Point operator-(const Point& a, const Point& b) { return a + (-b); }

Point Point::sum(std::span<const Point> points) {
  std::vector<const secp256k1_pubkey*> ins;
  ins.reserve(points.size());
  for (const Point& p : points) {
    if (!p.identity_) ins.push_back(&p.pk_);
  }
  Point r;
  if (ins.empty()) return r;
  r.identity_ = secp256k1_ec_pubkey_combine(secp256k1_ctx(), &r.pk_, ins.data(), ins.size()) != 1;
  return r;
}

Point Point::multi_mul(std::span<const Scalar> scalars, std::span<const Point> points) {
  return secp256k1_vartime::multi_mul(scalars, points);
}

bool operator==(const Point& a, const Point& b) {
  return ct_equal(a.to_compressed(), b.to_compressed());
}

ByteArray<33> Point::to_compressed() const {
  ByteArray<33> out{};
  if (identity_) return out;
  std::size_t len = out.size();
  if (secp256k1_ec_pubkey_serialize(secp256k1_ctx(), out.data(), &len, &pk_, SECP256K1_EC_COMPRESSED) != 1 ||
      len != out.size()) {
    panic("Compressed public key should always be 33 bytes");
  }
  return out;
}

ByteArray<65> Point::to_uncompressed() const {
  ByteArray<65> out{};
  std::size_t len = out.size();
  if (identity_ ||
      secp256k1_ec_pubkey_serialize(secp256k1_ctx(), out.data(), &len, &pk_, SECP256K1_EC_UNCOMPRESSED) != 1 ||
      len != out.size()) {
    panic("Uncompressed public key should always be 65 bytes");
  }
  return out;
}

std::optional<Point> Point::from_compressed(ByteSpan bytes) {
  if (bytes.size() != 33) return std::nullopt;
  ByteArray<33> buf;
  std::memcpy(buf.data(), bytes.data(), buf.size());
  switch (buf[0]) {
    case 0x00: {
      std::uint8_t any = 0;
      for (std::uint8_t b : buf) any |= b;
      if (any != 0) return std::nullopt;
      return Point();
    }
    case 0x02:
    case 0x05:
      return lift_x(buf.data() + 1, false);
    case 0x03:
      return lift_x(buf.data() + 1, true);
    default:
      return std::nullopt;
  }
}

std::array<std::optional<Point>, 2> Point::from_compressed_pair(ByteSpan first, ByteSpan second) {
  if (!lifts_x(first) || !lifts_x(second)) return {from_compressed(first), from_compressed(second)};
  const std::optional<vt::Fe> x1 = vt::fe_from_canonical_bytes(first.data() + 1);
  const std::optional<vt::Fe> x2 = vt::fe_from_canonical_bytes(second.data() + 1);
  if (!x1 || !x2) return {from_compressed(first), from_compressed(second)};
  const std::array<std::optional<vt::Fe>, 2> y = vt::sqrt_pair(curve_rhs(*x1), curve_rhs(*x2));
  return {point_with_root(first.data() + 1, y[0], first[0] == 0x03),
          point_with_root(second.data() + 1, y[1], second[0] == 0x03)};
}

std::optional<Point> Point::from_sec1_strict(ByteSpan bytes) {
  const bool compressed = bytes.size() == 33 && (bytes[0] == 0x02 || bytes[0] == 0x03);
  const bool uncompressed = bytes.size() == 65 && bytes[0] == 0x04;
  if (!compressed && !uncompressed) return std::nullopt;
  Point r;
  if (secp256k1_ec_pubkey_parse(secp256k1_ctx(), &r.pk_, bytes.data(), bytes.size()) != 1) return std::nullopt;
  r.identity_ = false;
  return r;
}

ByteArray<32> Point::x_bytes() const {
  const ByteArray<33> c = to_compressed();
  ByteArray<32> x;
  std::memcpy(x.data(), c.data() + 1, x.size());
  return x;
}

bool Point::has_even_y() const { return identity_ || to_compressed()[0] == 0x02; }

Point Point::x_only() const { return has_even_y() ? *this : -*this; }

std::optional<Point> Point::from_x_only(ByteSpan x) {
  if (x.size() != 32) return std::nullopt;
  return lift_x(x.data(), false);
}

Scalar Point::x_scalar() const { return Scalar::from_bytes_reduced(x_bytes()); }

}  // namespace velto::crypto
