// The Ed25519 functions that renew or create shares among a party set:
// refresh, reshare (remaining and new parties) and import (importer and
// recipients), on the shared renewal road (executor/ed25519/renewal.hpp).
// Their argument lists are every scheme's (renewal_entries.hpp); the
// importer's last argument tells the form of its key.
#include "velto-mpc-infra/async/asio.hpp"

#include <cstdint>
#include <expected>
#include <utility>

#include "crypto/secret.hpp"
#include "executor/bindings/renewal_entries.hpp"
#include "executor/ed25519/operations.hpp"
#include "executor/ed25519/renewal.hpp"

using namespace velto::executor;

namespace {

// Only the byte 1 marks a raw scalar; every other value is a seed.
std::expected<Ed25519ImportImporterArgs, FfiError> ed25519_importer_args(IdentityArgs identity,
                                                                         velto::crypto::SecretArray<32> key,
                                                                         uint8_t is_raw) {
  // Only is_raw == 1 selects the raw scalar form. Values such as 0, 2 or 255 all read the key as a
  // seed. The key bytes are moved into the private key, not copied.
  velto::frost::Ed25519PrivateKey imported{is_raw == 1 ? velto::frost::Ed25519PrivateKeyForm::Scalar
                                                       : velto::frost::Ed25519PrivateKeyForm::Seed,
                                           std::move(key)};
  // This never refuses. It still returns an expected so that it fits the ImporterArgs slot of
  // start_importer, the same slot chain_code_importer_args fills for schemes that can fail here.
  return Ed25519ImportImporterArgs(std::move(identity), std::move(imported));
}

}  // namespace

using Ed25519Bodies = ffi::RoadBodies<Ed25519Renewal>;

// The C signature puts the callback before the room and the host. Even so, start_refresh checks
// the host first, then the room, then the share, which it decodes with ed25519_share_arg.
extern "C" ResultFFI velto_ed25519_refresh(ConstStr secret_share, DoubleCallback callback, void* context,
                                           ConstStr room_uuid, ConstStr host_url) {
  return ffi::start_refresh<Ed25519Bodies::refresh, ffi::ed25519_share_arg>(secret_share, callback, context, room_uuid,
                                                                            host_url);
}

// A new party has no share yet. Only the keygen identity is checked: the threshold, the secret,
// the ids, the room and the host.
extern "C" ResultFFI velto_ed25519_reshare_new_party(uint16_t threshold, ConstStr keygen_secret,
                                                     ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                                     DoubleCallback callback, void* context) {
  return ffi::start_with_identity<Ed25519Bodies::reshare_new>(threshold, keygen_secret, keygen_ids, room_uuid, host_url,
                                                              callback, context);
}

// The remaining party's share is decoded with ed25519_share_arg, alongside new_threshold and the
// keygen ids of the new party set.
extern "C" ResultFFI velto_ed25519_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                           ConstStrArray keygen_ids, ConstStr room_uuid,
                                                           ConstStr host_url, DoubleCallback callback, void* context) {
  return ffi::start_reshare_remaining<Ed25519Bodies::reshare_remaining, ffi::ed25519_share_arg>(
      new_threshold, secret_share, keygen_ids, room_uuid, host_url, callback, context);
}

// This uses the same template and checks as the reshare new party. Only the operation body
// differs.
extern "C" ResultFFI velto_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                ConstStrArray keygen_ids, ConstStr room_uuid,
                                                                ConstStr host_url, DoubleCallback callback,
                                                                void* context) {
  return ffi::start_with_identity<Ed25519Bodies::import_recipient>(threshold, keygen_secret, keygen_ids, room_uuid,
                                                                   host_url, callback, context);
}

extern "C" ResultFFI velto_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                               ConstStr keygen_secret, ConstStr room_uuid,
                                                               ConstStr host_url, ConstStrArray keygen_ids,
                                                               uint8_t is_raw, DoubleCallback callback, void* context) {
  // is_raw is forwarded untouched as the template's Last argument. It is read only after the
  // identity and the private key have been accepted, inside ed25519_importer_args.
  return ffi::start_importer<Ed25519Bodies::import_importer, ed25519_importer_args>(
      threshold, private_key, keygen_secret, room_uuid, host_url, keygen_ids, is_raw, callback, context);
}
