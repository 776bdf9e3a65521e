// The ECDSA functions that renew or create shares among a party set given by
// the caller: refresh, reshare (remaining and new parties) and import
// (importer and recipients). Their argument lists are every scheme's
// (renewal_entries.hpp); the importer's last argument is the chain code.
#include "velto-mpc-infra/async/asio.hpp"

#include <cstdint>

#include "executor/bindings/renewal_entries.hpp"
#include "executor/ecdsa/operations.hpp"

using namespace velto::executor;

namespace {

using EcdsaRenewalBodies =
    ffi::RenewalBodies<ecdsa_refresh_body, ecdsa_reshare_new_party_body, ecdsa_reshare_remaining_party_body,
                       ecdsa_import_recipient_body, ecdsa_import_importer_body>;

}  // namespace

// Here the callback and context come before the room id and host, unlike the other four entries;
// start_refresh receives them in that same order.
extern "C" ResultFFI velto_ecdsa_refresh(ConstStr secret_share, DoubleCallback callback, void* context,
                                         ConstStr room_uuid, ConstStr host_url) {
  // ecdsa_share_arg is given as a template argument, so start_refresh decodes the share with the
  // ECDSA share decoder; the steps every scheme shares are in renewal_entries.hpp.
  return ffi::start_refresh<EcdsaRenewalBodies::refresh, ffi::ecdsa_share_arg>(secret_share, callback, context,
                                                                               room_uuid, host_url);
}

// A new party brings no share; it takes part with a keygen secret and the keygen id list instead.
extern "C" ResultFFI velto_ecdsa_reshare_new_party(uint16_t threshold, ConstStr keygen_secret, ConstStrArray keygen_ids,
                                                   ConstStr room_uuid, ConstStr host_url, DoubleCallback callback,
                                                   void* context) {
  // This uses the same starter as the import recipient, since both take a keygen secret and ids;
  // the two differ only in the body chosen from EcdsaRenewalBodies.
  return ffi::start_with_identity<EcdsaRenewalBodies::reshare_new>(threshold, keygen_secret, keygen_ids, room_uuid,
                                                                   host_url, callback, context);
}

extern "C" ResultFFI velto_ecdsa_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                         ConstStrArray keygen_ids, ConstStr room_uuid,
                                                         ConstStr host_url, DoubleCallback callback, void* context) {
  // new_threshold is passed in the threshold position. The remaining party brings its existing
  // share, which ecdsa_share_arg decodes.
  return ffi::start_reshare_remaining<EcdsaRenewalBodies::reshare_remaining, ffi::ecdsa_share_arg>(
      new_threshold, secret_share, keygen_ids, room_uuid, host_url, callback, context);
}

extern "C" ResultFFI velto_ecdsa_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                              ConstStrArray keygen_ids, ConstStr room_uuid,
                                                              ConstStr host_url, DoubleCallback callback,
                                                              void* context) {
  // This takes the same argument list as the new-party reshare; only the body run by the task
  // differs.
  return ffi::start_with_identity<EcdsaRenewalBodies::import_recipient>(threshold, keygen_secret, keygen_ids, room_uuid,
                                                                        host_url, callback, context);
}

// The room id and host come before the keygen ids here, unlike the recipient's order, and the
// chain code follows the ids; all are handed on in this order.
extern "C" ResultFFI velto_ecdsa_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                             ConstStr keygen_secret, ConstStr room_uuid,
                                                             ConstStr host_url, ConstStrArray keygen_ids,
                                                             ConstStr chain_code, DoubleCallback callback,
                                                             void* context) {
  // The importer's argument decoding is chosen by chain_code_importer_args over
  // EcdsaImportImporterArgs; the private key and keygen secret pass through unchanged to
  // start_importer.
  return ffi::start_importer<EcdsaRenewalBodies::import_importer,
                             ffi::chain_code_importer_args<EcdsaImportImporterArgs>>(
      threshold, private_key, keygen_secret, room_uuid, host_url, keygen_ids, chain_code, callback, context);
}
