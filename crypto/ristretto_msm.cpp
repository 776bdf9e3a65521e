/*
 * Computes the public ristretto255 multi-scalar sum by decoding each stored encoding to an
 * extended edwards point, dropping terms with a zero scalar or identity point, passing the rest to
 * the edwards multi-scalar routine, and re-encoding that sum.
 */
#include "crypto/ristretto_msm.hpp"

#include <vector>

#include "crypto/edwards_msm.hpp"
#include "crypto/error.hpp"

namespace velto::crypto {

RistrettoPoint ristretto_multi_mul_public(std::span<const EdScalar> scalars, std::span<const RistrettoPoint> points) {
  if (scalars.size() != points.size()) panic("assertion failed: scalars.len() == points.len()");
  // Terms that add nothing are dropped before the (costly) decoding.
  std::vector<EdScalar> ks;
  std::vector<edwards::ExtPoint> ps;
  ks.reserve(scalars.size());
  ps.reserve(scalars.size());
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    // Both vectors are appended together or not at all, so ks[j] and ps[j] stay paired.
    if (points[i].is_identity() || scalars[i].is_zero()) continue;
    const std::optional<edwards::ExtPoint> p = edwards::from_ristretto(points[i].to_bytes());
    if (!p) panic("ristretto255: a stored encoding does not decode. Bug!");
    ks.push_back(scalars[i]);
    ps.push_back(*p);
  }
  return RistrettoPoint(edwards::to_ristretto(edwards::multi_mul(ks, ps)));
}

}  // namespace velto::crypto
