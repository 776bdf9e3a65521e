// The local Ed25519 functions: each decodes its arguments in its fixed order,
// computes on the calling thread and hands its text over through the last
// parameter, which is looked at only once the output exists.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crypto/codec.hpp"
#include "executor/bindings/args.hpp"
#include "executor/bindings/c_api.hpp"
#include "executor/bindings/velto.h"
#include "executor/ed25519/local.hpp"
#include "executor/error.hpp"
#include "velto-frost-ed25519/spub.hpp"

using namespace velto::executor;

// The share is checked before the path, so a call with both a bad share and a bad path reports
// only the share's error. A failed child derivation is reported as InvalidDerivationElement and
// keeps the text of the error returned by ed25519_share_child_pubkey_hex.
extern "C" ResultFFI velto_ed25519_derive_pubkey(ConstStr secret_share, U32Array derivation_path, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto share = ffi::ed25519_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    auto path = ffi::derivation_path_arg(derivation_path);
    if (!path) return ffi::refuse(std::move(path.error()));
    auto key = ed25519_share_child_pubkey_hex(*share, *path);
    // Share decoding has already passed here, so any failure at this point comes from walking the
    // path and is reported as a path error.
    if (!key) return ffi::refuse(FfiError(FfiErrorKind::InvalidDerivationElement, std::move(key.error())));
    return ffi::store_output(out, *key);
  });
}

// Decoding the share text is not enough on its own. ed25519_share_to_keypair can still refuse a
// share that decodes, and that refusal is also reported as InvalidSecretShare.
extern "C" ResultFFI velto_ed25519_get_spub(ConstStr secret_share, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto share = ffi::ed25519_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    auto key = ed25519_share_to_keypair(*share);
    if (!key) return ffi::refuse(FfiError(FfiErrorKind::InvalidSecretShare, std::move(key.error())));
    // The spub text comes straight from the key pair built from the share, without any network
    // step.
    return ffi::store_output(out, ed25519_key_share_spub(key->get()));
  });
}

// The spub is parsed within kMaxKeyTextLength, and this happens before the path is checked. A bad
// spub is reported as InvalidSpub even when the path is bad as well.
extern "C" ResultFFI velto_ed25519_derive_pubkey_from_spub(ConstStr spub, U32Array derivation_path, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto parent = ffi::decode_arg(spub, FfiErrorKind::InvalidSpub, ffi::kMaxKeyTextLength, velto::frost::parse_spub);
    if (!parent) return ffi::refuse(std::move(parent.error()));
    auto path = ffi::derivation_path_arg(derivation_path);
    if (!path) return ffi::refuse(std::move(path.error()));
    auto key = ed25519_spub_child_pubkey_hex(*parent, *path);
    // Here the derivation error is dropped and only its kind is returned, unlike
    // velto_ed25519_derive_pubkey, which keeps the error's text.
    if (!key) return ffi::refuse(FfiError(FfiErrorKind::InvalidDerivationElement));
    return ffi::store_output(out, *key);
  });
}

extern "C" ResultFFI velto_ed25519_get_export_id(ConstStr secret_share, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto share = ffi::ed25519_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    // The export id is the Base58 text of the public key of the share's transport key pair. Two
    // calls with the same share text give the same id.
    return ffi::store_output(out, velto::crypto::base58_encode(share->transport_keypair.public_key().span()));
  });
}

extern "C" ResultFFI velto_ed25519_offline_export_full_private_key(ConstStrArray shares, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    // A null array is no share at all, whatever its count.
    auto texts = ffi::optional_text_array_arg(shares.ptr, shares.count, FfiErrorKind::InvalidSecretShare,
                                              kMaxNumberOfParties);
    if (!texts) return ffi::refuse(std::move(texts.error()));
    // Shares are decoded in the order given. The first one that fails refuses the whole call, and
    // the shares after it are never read.
    std::vector<Ed25519StorableSecretShare> decoded;
    decoded.reserve(texts->size());
    for (const ConstStr& text : *texts) {
      auto share = ffi::ed25519_share_arg(text);
      if (!share) return ffi::refuse(std::move(share.error()));
      decoded.push_back(std::move(*share));
    }
    // Any refusal from the offline export, such as too few shares, comes back as ExecutorError
    // carrying the export's own error.
    auto key = ed25519_offline_export(decoded);
    if (!key) return ffi::refuse(FfiError(FfiErrorKind::ExecutorError, std::move(key.error())));
    // The output is the spriv encoding of the recovered key, handed over through secret_text.
    return ffi::store_output(out, ffi::secret_text(velto::frost::spriv_encode(*key)));
  });
}

extern "C" ResultFFI velto_ed25519_derive_private_key_from_spriv(ConstStr spriv, U32Array derivation_path,
                                                                 HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    // This step only borrows the text and bounds its length. The spriv is parsed after the path is
    // checked, so the refusals come in this order: null or overlong spriv, then the path, then an
    // unparsable spriv.
    auto text = ffi::borrow_text(spriv, FfiErrorKind::InvalidSpriv, ffi::kMaxKeyTextLength);
    if (!text) return ffi::refuse(std::move(text.error()));
    auto path = ffi::derivation_path_arg(derivation_path);
    if (!path) return ffi::refuse(std::move(path.error()));
    auto parent = velto::frost::parse_spriv(*text);
    if (!parent) {
      return ffi::refuse(FfiError(FfiErrorKind::InvalidSpriv, box_handler_error(std::move(parent.error()))));
    }
    auto child = ed25519_spriv_child_key(*parent, *path);
    if (!child) return ffi::refuse(FfiError(FfiErrorKind::InvalidDerivationElement));
    // The child's 32 bytes are copied into a SecretArray and written out as 64 hex digits.
    return ffi::store_output(out, ffi::secret_hex(velto::crypto::SecretArray<32>(child->to_bytes())));
  });
}
