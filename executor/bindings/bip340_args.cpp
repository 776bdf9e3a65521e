/*
 * Decodes the two BIP340-only arguments. The stored share goes through the shared decode_arg under
 * the secret-share code and length limit. The tweak goes through the shared optional 32-byte hex
 * reader.
 */
#include "executor/bindings/bip340_args.hpp"

#include <algorithm>
#include <utility>

#include "executor/bindings/args.hpp"
#include "executor/bindings/c_api.hpp"

namespace velto::executor::ffi {

std::expected<Bip340StorableSecretShare, FfiError> bip340_share_arg(ConstStr secret_share) {
  return decode_arg(secret_share, FfiErrorKind::InvalidSecretShare, kMaxShareTextLength, bip340_share_decode_checked);
}

std::expected<std::optional<crypto::ByteArray<32>>, FfiError> tweak_arg(ConstStr tweak) {
  auto bytes = optional_hex32_arg(tweak);
  if (!bytes) return std::unexpected(FfiError(FfiErrorKind::InvalidTweak, std::move(bytes.error())));
  // The empty text decodes to no tweak. Otherwise the 32 decoded bytes are copied out of their
  // secret holder into a plain array.
  if (!*bytes) return std::optional<crypto::ByteArray<32>>();
  crypto::ByteArray<32> out{};
  const auto span = (*bytes)->span();
  std::copy(span.begin(), span.end(), out.begin());
  return std::optional<crypto::ByteArray<32>>(out);
}

}  // namespace velto::executor::ffi
