// The argument decoders of the BIP340 functions that no other family shares:
// the stored share and the tweak.
#pragma once

#include <expected>
#include <optional>

#include "crypto/bytes.hpp"
#include "executor/bindings/velto.h"
#include "executor/records/bip340_share.hpp"
#include "executor/error.hpp"

namespace velto::executor::ffi {

// -3: a stored BIP340 share that can belong to a key (bip340_share_check; a
// record whose group key is the identity is refused here too).
std::expected<Bip340StorableSecretShare, FfiError> bip340_share_arg(ConstStr secret_share);

// -16: no tweak (the empty text) or 32 big-endian bytes in 64 hex digits of
// either case. Whether the tweak is usable (below the group order, not
// taking the key to the identity) is for its application to decide.
std::expected<std::optional<crypto::ByteArray<32>>, FfiError> tweak_arg(ConstStr tweak);

}  // namespace velto::executor::ffi
