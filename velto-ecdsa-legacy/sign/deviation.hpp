// A misbehaving signer, for tests only. The library never makes one: the
// signing and the modular inverse take a pointer to it that is null outside
// tests. Each hook replaces a value the party has computed honestly just
// before the party commits to what it derives from it, so its openings still
// match its own digests and only the other parties' consistency checks can
// catch the lie.
#pragma once

#include <functional>

#include "crypto/secp256k1.hpp"

namespace velto::ecdsa::legacy {

struct SignDeviation {
  // Rewrites the party's tree value x2 (its share of φ·k^-1) before it forms
  // V~ = x2·U from it.
  std::function<void(crypto::Scalar& x2)> x2;
  // Rewrites the party's Gammas before their digest is sent.
  std::function<void(crypto::Point& gamma1, crypto::Point& gamma2)> gammas;
};

}  // namespace velto::ecdsa::legacy
