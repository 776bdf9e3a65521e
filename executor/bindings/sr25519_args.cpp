/*
 * Sr25519 arguments are decoded here: share text is decoded and checked within
 * kMaxShareTextLength, and a derivation path is turned into a list of junction strings. Both go
 * through the shared text helpers, so null and length refusals follow their rules.
 */
#include "executor/bindings/sr25519_args.hpp"

#include <utility>

#include "executor/bindings/args.hpp"
#include "executor/bindings/c_api.hpp"

namespace velto::executor::ffi {

std::expected<Sr25519StorableSecretShare, FfiError> sr25519_share_arg(ConstStr secret_share) {
  return decode_arg(secret_share, FfiErrorKind::InvalidSecretShare, kMaxShareTextLength, sr25519_share_decode_checked);
}

std::expected<std::vector<std::string>, FfiError> sr25519_path_arg(ConstStrArray path) {
  // The array is bounded by kMaxDerivationPathLength, and each element by kMaxJunctionLength. Both
  // refusals are InvalidDerivationElement, and the first bad element refuses the whole path.
  auto elements =
      text_array_arg(path.ptr, path.count, FfiErrorKind::InvalidDerivationElement, kMaxDerivationPathLength);
  if (!elements) return std::unexpected(std::move(elements.error()));
  std::vector<std::string> out;
  out.reserve(elements->size());
  for (const ConstStr& element : *elements) {
    auto text = text_arg(element, FfiErrorKind::InvalidDerivationElement, kMaxJunctionLength);
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace velto::executor::ffi
