// The local sr25519 functions: each decodes its arguments in its fixed order,
// computes on the calling thread and hands its text over through the last
// parameter, which is looked at only once the output exists.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/codec.hpp"
#include "crypto/ristretto255.hpp"
#include "executor/bindings/args.hpp"
#include "executor/bindings/c_api.hpp"
#include "executor/bindings/sr25519_args.hpp"
#include "executor/bindings/velto.h"
#include "executor/error.hpp"
#include "executor/sr25519/local.hpp"

using namespace velto::executor;

// Only a share that passes sr25519_share_arg gets this far; a bad one is refused with -3 before
// out is handed to store_output. The output is the group key's bytes in hex.
extern "C" ResultFFI velto_sr25519_get_pubkey(ConstStr secret_share, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto share = ffi::sr25519_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    return ffi::store_output(out, velto::crypto::hex_encode(share->key_share.group_key.to_bytes()));
  });
}

extern "C" ResultFFI velto_sr25519_derive_pubkey(ConstStr secret_share, ConstStrArray derivation_path,
                                                 HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto share = ffi::sr25519_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    // The share is read before the path, so a call with both wrong reports the share's error. Any
    // failure of the child-key derivation itself, such as a hard junction, is reported as -11.
    auto path = ffi::sr25519_path_arg(derivation_path);
    if (!path) return ffi::refuse(std::move(path.error()));
    auto key = sr25519_share_child_pubkey_hex(*share, *path);
    if (!key) return ffi::refuse(FfiError(FfiErrorKind::InvalidDerivationElement, std::move(key.error())));
    return ffi::store_output(out, *key);
  });
}

extern "C" ResultFFI velto_sr25519_derive_pubkey_from_pubkey(ConstStr public_key, ConstStrArray derivation_path,
                                                             HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    // Both the hex check and the point decoding report -19. Text that is valid 32-byte hex but no
    // Ristretto255 encoding passes hex32_arg and is refused by from_bytes.
    auto bytes = ffi::hex32_arg(public_key);
    if (!bytes) return ffi::refuse(FfiError(FfiErrorKind::InvalidPublicKey, std::move(bytes.error())));
    auto point = velto::crypto::RistrettoPoint::from_bytes(bytes->span());
    if (!point) return ffi::refuse(FfiError(FfiErrorKind::InvalidPublicKey, Sr25519InvalidPublicKey()));
    auto path = ffi::sr25519_path_arg(derivation_path);
    if (!path) return ffi::refuse(std::move(path.error()));
    auto key = sr25519_child_pubkey_hex(*point, *path);
    if (!key) return ffi::refuse(FfiError(FfiErrorKind::InvalidDerivationElement, std::move(key.error())));
    return ffi::store_output(out, *key);
  });
}

extern "C" ResultFFI velto_sr25519_derive_private_key_from_private_key(ConstStr private_key, uint8_t is_raw,
                                                                      ConstStrArray derivation_path,
                                                                      HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto bytes = ffi::private_key_arg(private_key);
    if (!bytes) return ffi::refuse(std::move(bytes.error()));
    // The key text and then the path are checked before is_raw is read; is_raw only chooses the
    // form and can never refuse the call.
    auto path = ffi::sr25519_path_arg(derivation_path);
    if (!path) return ffi::refuse(std::move(path.error()));
    const auto form = ffi::sr25519_key_form_arg(is_raw);
    // An empty result from expanding the key (for a scalar, one not below the group order) is
    // refused with -15, never -11, since no derivation has run yet.
    std::optional<velto::crypto::EdScalar> secret = velto::frost::sr25519_expand_seed(form, *bytes);
    if (!secret) {
      return ffi::refuse(FfiError(FfiErrorKind::InvalidPrivateKey,
                                  ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::InvalidImportedPrivateKey{}})));
    }
    // Whichever form the key came in, the output is the derived scalar, never a seed.
    auto child = sr25519_child_secret(*secret, *path);
    if (!child) return ffi::refuse(FfiError(FfiErrorKind::InvalidDerivationElement, std::move(child.error())));
    // The child scalar is copied into a SecretArray and hex-encoded through secret_hex, as the
    // offline export does with its rebuilt key.
    return ffi::store_output(out, ffi::secret_hex(velto::crypto::SecretArray<32>(child->as_span())));
  });
}

extern "C" ResultFFI velto_sr25519_get_export_id(ConstStr secret_share, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto share = ffi::sr25519_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    // The export id is the Base58 of the share's transport public key, the text that export_to
    // names in an export.
    return ffi::store_output(out, velto::crypto::base58_encode(share->transport_keypair.public_key().span()));
  });
}

extern "C" ResultFFI velto_sr25519_offline_export_full_private_key(ConstStrArray shares, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    // A null array is no share at all, whatever its count.
    auto texts = ffi::optional_text_array_arg(shares.ptr, shares.count, FfiErrorKind::InvalidSecretShare,
                                              kMaxNumberOfParties);
    // At most kMaxNumberOfParties texts are taken. The count is refused before any element is
    // read.
    if (!texts) return ffi::refuse(std::move(texts.error()));
    std::vector<Sr25519StorableSecretShare> decoded;
    decoded.reserve(texts->size());
    // Each share is decoded in array order and the first invalid one refuses the whole call with
    // its own error. Later elements are not read, and no partial result is computed.
    for (const ConstStr& text : *texts) {
      auto share = ffi::sr25519_share_arg(text);
      if (!share) return ffi::refuse(std::move(share.error()));
      decoded.push_back(std::move(*share));
    }
    // The rebuild runs only on fully decoded shares. Any failure it reports comes back as -8.
    auto key = sr25519_offline_export(decoded);
    if (!key) return ffi::refuse(FfiError(FfiErrorKind::ExecutorError, std::move(key.error())));
    return ffi::store_output(out, ffi::secret_hex(velto::crypto::SecretArray<32>(key->as_span())));
  });
}
