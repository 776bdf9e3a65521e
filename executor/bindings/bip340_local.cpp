// The local BIP340 functions: each decodes its arguments in its fixed order,
// computes on the calling thread and hands its text over through the last
// parameter, which is looked at only once the output exists.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "executor/bindings/args.hpp"
#include "executor/bindings/bip340_args.hpp"
#include "executor/bindings/c_api.hpp"
#include "executor/bindings/velto.h"
#include "executor/bip340/local.hpp"
#include "executor/records/bip340_share.hpp"
#include "executor/ecdsa/local.hpp"
#include "executor/error.hpp"
#include "velto-ecdsa/bip32.hpp"
#include "velto-frost-bip340/tweak.hpp"

using namespace velto::executor;

namespace {

// A tweak that cannot be applied to a derived share and a tweaked x-only rendering that yields
// nothing both refuse under the tweak code, with no inner error attached.
FfiError refused_tweak() { return FfiError(FfiErrorKind::InvalidTweak); }

}  // namespace

// Decodes share, path and tweak in that order, so a bad share is reported before a bad path. It
// then derives the child share, tweaks it when a tweak is given, and writes the x-only key as hex.
extern "C" ResultFFI velto_bip340_derive_tweak_pubkey(ConstStr secret_share, U32Array derivation_path, ConstStr tweak,
                                                      HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto share = ffi::bip340_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    auto path = ffi::derivation_path_arg(derivation_path);
    if (!path) return ffi::refuse(std::move(path.error()));
    auto t = ffi::tweak_arg(tweak);
    if (!t) return ffi::refuse(std::move(t.error()));
    auto child = bip340_derive_key_share(share->key_share, *path);
    // A derivation failure is reported as a bad path element, with the derivation's own error
    // attached.
    if (!child) return ffi::refuse(FfiError(FfiErrorKind::InvalidDerivationElement, std::move(child.error())));
    if (*t) {
      // The key the signing would use: the child share tweaked.
      const std::optional<velto::bip340::Bip340KeyShare> tweaked = velto::bip340::bip340_tweak_pubkey(*child, **t);
      if (!tweaked) return ffi::refuse(refused_tweak());
      *child = *tweaked;
    }
    // The tweak has already been applied to child above, so none is passed to the rendering here.
    return ffi::store_output(out, *bip340_xonly_hex(child->public_key, std::nullopt));
  });
}

extern "C" ResultFFI velto_bip340_get_xpub(ConstStr secret_share, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto share = ffi::bip340_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    // The xpub comes from the stored share record alone and is written in the ECDSA xpub text
    // format; no derivation happens.
    return ffi::store_output(out, velto::ecdsa::xpub_to_string(bip340_share_xpub(*share)));
  });
}

// Works from public data only. It parses the xpub, walks the path with the ECDSA public child
// derivation, then applies the optional tweak while rendering the x-only key.
extern "C" ResultFFI velto_bip340_derive_pubkey_from_xpub(ConstStr xpub, U32Array derivation_path, ConstStr tweak,
                                                          HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    // A text longer than kMaxKeyTextLength, or one that bip340_parse_xpub rejects, refuses with
    // the xpub code.
    auto parent = ffi::decode_arg(xpub, FfiErrorKind::InvalidXpub, ffi::kMaxKeyTextLength, bip340_parse_xpub);
    if (!parent) return ffi::refuse(std::move(parent.error()));
    auto path = ffi::derivation_path_arg(derivation_path);
    if (!path) return ffi::refuse(std::move(path.error()));
    auto t = ffi::tweak_arg(tweak);
    if (!t) return ffi::refuse(std::move(t.error()));
    const std::optional<velto::ecdsa::DerivedXpub> child = velto::ecdsa::derive_child_pubkey_path(*parent, *path);
    // Unlike the share-based derivation above, this refusal carries no cause, only the
    // path-element code.
    if (!child) return ffi::refuse(FfiError(FfiErrorKind::InvalidDerivationElement));
    const std::optional<std::string> key = bip340_xonly_hex(child->xpub.public_key, *t);
    // An empty result from the tweaked rendering is reported as a bad tweak.
    if (!key) return ffi::refuse(refused_tweak());
    return ffi::store_output(out, *key);
  });
}

extern "C" ResultFFI velto_bip340_get_export_id(ConstStr secret_share, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    auto share = ffi::bip340_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    return ffi::store_output(out, bip340_share_export_id(*share));
  });
}

// Rebuilds the full private key locally from shares passed together: at most kMaxNumberOfParties
// texts, each decoded as a stored BIP340 share before bip340_offline_export combines them.
extern "C" ResultFFI velto_bip340_offline_export_full_private_key(ConstStrArray shares, HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    // A null array is no share at all, whatever its count.
    auto texts = ffi::optional_text_array_arg(shares.ptr, shares.count, FfiErrorKind::InvalidSecretShare,
                                              kMaxNumberOfParties);
    if (!texts) return ffi::refuse(std::move(texts.error()));
    // In array order; the first bad element refuses the call.
    std::vector<Bip340StorableSecretShare> decoded;
    decoded.reserve(texts->size());
    for (const ConstStr& text : *texts) {
      auto share = ffi::bip340_share_arg(text);
      if (!share) return ffi::refuse(std::move(share.error()));
      decoded.push_back(std::move(*share));
    }
    auto key = bip340_offline_export(decoded);
    // Any failure to combine the decoded shares is reported as an executor error carrying its
    // cause.
    if (!key) return ffi::refuse(FfiError(FfiErrorKind::ExecutorError, std::move(key.error())));
    // The xprv text holds the private key, so secret_text copies it into the heap output and wipes
    // the temporary string.
    return ffi::store_output(out, ffi::secret_text(velto::ecdsa::xprv_to_string(*key)));
  });
}

// Derives a child private key. The xpriv text is length-checked before the path is read but parsed
// only after it, so an overlong text refuses before a bad path, while a malformed one refuses
// after it.
extern "C" ResultFFI velto_bip340_derive_private_key_from_xpriv(ConstStr xpriv, U32Array derivation_path,
                                                               HeapString* out) {
  return ffi::guarded([&]() -> ResultFFI {
    // The text first, the path pointer, then the record.
    auto text = ffi::borrow_text(xpriv, FfiErrorKind::InvalidXpriv, ffi::kMaxKeyTextLength);
    if (!text) return ffi::refuse(std::move(text.error()));
    auto path = ffi::derivation_path_arg(derivation_path);
    if (!path) return ffi::refuse(std::move(path.error()));
    auto parent = velto::ecdsa::parse_xpriv(*text);
    if (!parent) {
      return ffi::refuse(FfiError(FfiErrorKind::InvalidXpriv, box_handler_error(std::move(parent.error()))));
    }
    auto child = ecdsa_xpriv_child_key(*parent, *path);
    if (!child) return ffi::refuse(FfiError(FfiErrorKind::InvalidDerivationElement));
    // The child scalar is written as 64 lowercase hex digits in a heap buffer that is wiped when
    // the caller frees it with velto_dealloc_heap_string.
    return ffi::store_output(out, ffi::secret_scalar_hex(*child));
  });
}
