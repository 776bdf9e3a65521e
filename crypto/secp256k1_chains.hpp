// The addition chains of the exponents p − 2 (the inverse) and (p + 1)/4 (a
// square root) modulo secp256k1's p = 2^256 − 2^32 − 977, for any field type
// F with square(F) and F * F found by argument-dependent lookup: the scalar
// field Fe and the IFMA lanes.
//
// The lanes' translation unit is built with its own instruction-set flags, so
// this header holds templates only, which that file instantiates with its own
// internal types (see secp256k1_lanes.hpp).
#pragma once

namespace velto::crypto::secp256k1_chains {

template <class F>
F sqr_n(F a, int n) noexcept {
  for (int i = 0; i < n; ++i) a = square(a);
  return a;
}

// The powers a^(2^k − 1) that both exponents share: both begin with 223
// ones and a zero, then 22 ones.
template <class F>
struct OnesPowers {
  F x2, x3, x22, x223;
};

template <class F>
OnesPowers<F> ones_powers(const F& a) noexcept {
  OnesPowers<F> r;
  r.x2 = square(a) * a;
  r.x3 = square(r.x2) * a;
  const F x6 = sqr_n(r.x3, 3) * r.x3;
  const F x9 = sqr_n(x6, 3) * r.x3;
  const F x11 = sqr_n(x9, 2) * r.x2;
  r.x22 = sqr_n(x11, 11) * x11;
  const F x44 = sqr_n(r.x22, 22) * r.x22;
  const F x88 = sqr_n(x44, 44) * x44;
  const F x176 = sqr_n(x88, 88) * x88;
  const F x220 = sqr_n(x176, 44) * x44;
  r.x223 = sqr_n(x220, 3) * r.x3;
  return r;
}

// a^(p − 2): p − 2 is 223 ones, a zero, 22 ones, then the bits 0000101101.
template <class F>
F inverse_power(const F& a) noexcept {
  const OnesPowers<F> w = ones_powers(a);
  F t = sqr_n(w.x223, 23) * w.x22;
  t = sqr_n(t, 5) * a;
  t = sqr_n(t, 3) * w.x2;
  return sqr_n(t, 2) * a;
}

// a^((p + 1)/4): (p + 1)/4 is 223 ones, a zero, 22 ones, then the bits
// 00001100.
template <class F>
F sqrt_power(const F& a) noexcept {
  const OnesPowers<F> w = ones_powers(a);
  F t = sqr_n(w.x223, 23) * w.x22;
  t = sqr_n(t, 6) * w.x2;
  return sqr_n(t, 2);
}

}  // namespace velto::crypto::secp256k1_chains
