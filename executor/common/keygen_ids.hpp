// The parties' keygen ids: the transport public keys (X25519) with which an
// operation's parties know each other.
#pragma once

#include <unordered_set>

#include "noise-kk/keys.hpp"

namespace velto::executor {

// A set of transport public keys; equal keys collapse into one member. Its
// iteration order means nothing.
using KeygenIdSet = std::unordered_set<noise::PublicKey>;

}  // namespace velto::executor
