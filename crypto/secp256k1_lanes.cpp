// The run-time check for the secp256k1 lane kernel (secp256k1_lanes_ifma.cpp,
// which only runs where it is true).
#include "crypto/secp256k1_lanes.hpp"

namespace velto::crypto::secp256k1_lanes {

bool ifma_supported() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512ifma");
}

}  // namespace velto::crypto::secp256k1_lanes
