#include "velto-ecdsa/lagrange.hpp"

#include <cstdint>
#include <optional>

#include "crypto/random.hpp"

namespace velto::ecdsa {

namespace {

NumDen one_over_one() { return {crypto::Scalar::one(), crypto::Scalar::one()}; }

using u128 = unsigned __int128;

crypto::Scalar scalar_of(u128 v) {
  crypto::ByteArray<32> bytes{};
  for (std::size_t i = 0; i < 16; ++i) bytes[31 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  return crypto::Scalar::from_bytes_reduced(bytes);
}

// Products of small integers (below 2^16 each) as scalars: eight factors at
// a time in 128 bits, then one scalar multiplication.
class SmallProduct {
 public:
  void times(std::uint32_t factor) {
    if (count_ == 8) flush();
    acc_ *= factor;
    ++count_;
  }
  void negate() { negative_ = !negative_; }
  crypto::Scalar value() {
    flush();
    return negative_ ? -product_ : product_;
  }

 private:
  void flush() {
    if (count_ == 0) return;
    product_ *= scalar_of(acc_);
    acc_ = 1;
    count_ = 0;
  }
  crypto::Scalar product_ = crypto::Scalar::one();
  u128 acc_ = 1;
  int count_ = 0;
  bool negative_ = false;
};

// Π (x − j) over the ids j other than x, as a scalar.
crypto::Scalar product_of_differences(PartyId x, std::span<const PartyId> ids) {
  SmallProduct p;
  for (const PartyId j : ids) {
    if (j == x) continue;
    if (x.value() > j.value()) {
      p.times(x.value() - j.value());
    } else {
      p.times(j.value() - x.value());
      p.negate();
    }
  }
  return p.value();
}

// Every value replaced by its inverse, with one inversion (prefix products
// forward, then one factor peeled off per value backwards). Values are
// public; a zero among them is a repeated id and panics.
void invert_all(std::vector<crypto::Scalar>& values) {
  std::vector<crypto::Scalar> prefix(values.size());
  crypto::Scalar acc = crypto::Scalar::one();
  for (std::size_t j = 0; j < values.size(); ++j) {
    prefix[j] = acc;
    acc *= values[j];
  }
  if (acc.is_zero()) panic("Lagrange denominator is zero: a party id is repeated");
  crypto::Scalar inv = acc.invert_vartime();
  for (std::size_t j = values.size(); j-- > 0;) {
    const crypto::Scalar value = values[j];
    values[j] = inv * prefix[j];
    inv *= value;
  }
}

}  // namespace

crypto::Scalar party_scalar(PartyId id) { return crypto::Scalar::from_u64(id.value()); }

std::expected<void, EcdsaKeygenLibError> check_threshold(std::uint16_t threshold, std::size_t num_parties) {
  if (threshold == 0 || threshold > num_parties) {
    return std::unexpected(
        EcdsaKeygenLibError::InvalidThreshold{threshold, static_cast<std::uint16_t>(num_parties)});
  }
  return {};
}

crypto::Scalar polynomial_eval_at(std::span<const crypto::Scalar> coefficients, PartyId x) {
  crypto::Scalar acc;
  for (auto it = coefficients.rbegin(); it != coefficients.rend(); ++it) acc = acc.mul_u64(x.value()) + *it;
  return acc;
}

NumDen lagrange_num_den(std::span<const PartyId> ids, PartyId skip, const crypto::Scalar& x, NumDen start) {
  for (const PartyId j : ids) {
    if (j == skip) continue;
    const crypto::Scalar js = party_scalar(j);
    start.num *= js;
    start.den *= js - x;
  }
  return start;
}

NumDen lagrange_num_den_excluding_pair(std::span<const PartyId> ids, const KeyPair& a, const KeyPair& b,
                                       const crypto::Scalar& x, NumDen start) {
  for (const PartyId j : ids) {
    if (j == a.party_id || j == b.party_id) continue;
    const crypto::Scalar js = party_scalar(j);
    start.num *= js;
    start.den *= js - x;
  }
  return start;
}

crypto::Scalar lagrange_fraction(const NumDen& nd) {
  // Party ids are public, so the faster inversion is fine here.
  if (nd.den.is_zero()) panic("Lagrange denominator is zero: a party id is repeated");
  return nd.num * nd.den.invert_vartime();
}

crypto::Scalar lagrange_coefficient_at(PartyId x, std::span<const PartyId> ids, PartyId skip) {
  return lagrange_fraction(lagrange_num_den(ids, skip, party_scalar(x), one_over_one()));
}

void window_coefficients(std::span<const PartyId> window, std::vector<crypto::Scalar>& out) {
  // λ_x = Π j / Π (j − x) over the ids j of the window but x; the
  // denominators Π (j − x) = (−1)^(t−1)·Π (x − j) are inverted together.
  out.clear();
  for (const PartyId x : window) out.push_back(product_of_differences(x, window));
  invert_all(out);
  const bool negate = window.size() % 2 == 0;
  for (std::size_t k = 0; k < window.size(); ++k) {
    SmallProduct num;
    for (const PartyId j : window) {
      if (j != window[k]) num.times(j.value());
    }
    if (negate) num.negate();
    out[k] *= num.value();
  }
}

bool check_window_by_window(std::size_t num_ids, std::uint16_t threshold) {
  return (num_ids - threshold + 1) * threshold <= 3 * (num_ids + threshold);
}

void dual_code_coefficients(std::span<const PartyId> ids, std::uint16_t threshold, std::vector<crypto::Scalar>& out) {
  const std::size_t n = ids.size();
  if (threshold == 0 || threshold >= n) panic("dual_code_coefficients: the threshold must be below the party count");
  // 1 / d_j with d_j = Π_{i≠j} (j − i), all inverted together.
  out.clear();
  for (const PartyId id : ids) out.push_back(product_of_differences(id, ids));
  invert_all(out);
  // g of degree n − t − 1, its coefficients fresh from the OS: the peers'
  // shares are fixed before this is drawn.
  // One request for all of them; a draw of n or more (probability about
  // 2^-128) is drawn again on its own.
  std::vector<std::uint8_t> bytes(32 * (n - threshold));
  crypto::os_random(bytes);
  std::vector<crypto::Scalar> g;
  g.reserve(n - threshold);
  for (std::size_t k = 0; k < n - threshold; ++k) {
    std::optional<crypto::Scalar> c = crypto::Scalar::from_bytes_checked(crypto::ByteSpan(bytes).subspan(32 * k, 32));
    if (!c) {
      crypto::OsRng rng;
      c = crypto::Scalar::random(rng);
    }
    g.push_back(*c);
  }
  for (std::size_t j = 0; j < n; ++j) out[j] *= polynomial_eval_at(g, ids[j]);
}

crypto::Point weighted_sum(const WeightedPoints& terms) {
  return crypto::Point::multi_mul(terms.coefficients, terms.points);
}

}  // namespace velto::ecdsa
