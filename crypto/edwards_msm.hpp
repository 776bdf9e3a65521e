// Variable-time edwards25519 arithmetic for public values: the multi-scalar
// multiplications behind EdPoint::multi_mul and ristretto_multi_mul_public.
//
// Points are in extended coordinates (X : Y : Z : T) with x = X/Z, y = Y/Z
// and xy = T/Z. The running time depends on the scalars and on the points,
// so nothing here may ever see a secret: only public inputs (commitments,
// binding factors, powers of party ids).
#pragma once

#include <optional>
#include <span>

#include "crypto/bytes.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/fe25519.hpp"

namespace velto::crypto::edwards {

struct ExtPoint {
  fe25519::Fe X, Y, Z, T;
};

ExtPoint identity() noexcept;

// The point of a compressed Ed25519 encoding that is already known to decode
// (an EdPoint's bytes): sign bit and y as RFC 8032 reads them. An encoding
// without a point breaks that promise and panics.
ExtPoint from_ed25519_trusted(const ByteArray<32>& enc);
// The canonical compressed Ed25519 encoding.
ByteArray<32> to_ed25519(const ExtPoint& p) noexcept;

// RFC 9496 ristretto255 decoding: nullopt for a non-canonical or negative s
// and for an s that names no group element.
std::optional<ExtPoint> from_ristretto(const ByteArray<32>& enc) noexcept;
// RFC 9496 ristretto255 encoding: equal group elements (points that differ by
// a 4-torsion point) give the same bytes.
ByteArray<32> to_ristretto(const ExtPoint& p) noexcept;

ExtPoint add(const ExtPoint& a, const ExtPoint& b) noexcept;
ExtPoint dbl(const ExtPoint& a) noexcept;
ExtPoint neg(const ExtPoint& a) noexcept;
// Equality as points of the curve (not as group elements of ristretto255).
bool equal(const ExtPoint& a, const ExtPoint& b) noexcept;

// How a multi-scalar multiplication is computed; both give the same point.
enum class MsmMethod {
  // Interleaved width-5 NAF with one table of odd multiples per point.
  straus,
  // Signed-digit buckets, the window chosen by the number of terms.
  pippenger,
};

// Below this many terms (after dropping zero scalars and identity points)
// multi_mul takes straus, from it on pippenger.
inline constexpr std::size_t kPippengerFrom = 160;

// Σ scalars[i]·points[i], the identity for empty input, with the method
// chosen by the number of terms. The spans must have the same length (a
// programming error otherwise: panic).
ExtPoint multi_mul(std::span<const EdScalar> scalars, std::span<const ExtPoint> points);
// The same with a given method, for tests and benchmarks.
ExtPoint multi_mul(MsmMethod method, std::span<const EdScalar> scalars, std::span<const ExtPoint> points);

}  // namespace velto::crypto::edwards
