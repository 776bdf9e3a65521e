// The asynchronous exportable Ed25519 functions: each checks and copies its
// arguments in its fixed order (the host first, the room second), and starts
// one detached operation task whose outcome arrives through the callback.
// Refresh, reshare and the import's recipients have the argument lists of
// every scheme (renewal_entries.hpp); the importer's is its own.
#include "velto-mpc-infra/async/asio.hpp"

#include <cstdint>
#include <utility>

#include "executor/bindings/args.hpp"
#include "executor/bindings/c_api.hpp"
#include "executor/bindings/renewal_entries.hpp"
#include "executor/exportable_ed25519/operations.hpp"

using namespace velto::executor;

extern "C" ResultFFI velto_exportable_ed25519_sample_key(uint16_t n, uint16_t t, ConstStr keygen_secret,
                                                         ConstStr room_uuid, ConstStr host_url,
                                                         ConstStrArray keygen_ids, DoubleCallback callback,
                                                         void* context) {
  return ffi::guarded([&]() -> ResultFFI {
    // keygen_args gathers n, t, the secret, the room, the host and the ids. start_operation either
    // refuses with the first error keygen_args found or starts the sample-key task.
    return ffi::start_operation<exportable_sample_key_body>(
        ffi::keygen_args(n, t, keygen_secret, room_uuid, host_url, keygen_ids), callback, context);
  });
}

extern "C" ResultFFI velto_exportable_ed25519_receive_key(uint16_t n, uint16_t t, ConstStr keygen_secret,
                                                          ConstStr room_uuid, ConstStr host_url,
                                                          ConstStrArray keygen_ids, DoubleCallback callback,
                                                          void* context) {
  return ffi::guarded([&]() -> ResultFFI {
    // The arguments are checked in the same way as velto_exportable_ed25519_sample_key. Only the
    // operation body run differs, here the receiving side.
    return ffi::start_operation<exportable_receive_key_body>(
        ffi::keygen_args(n, t, keygen_secret, room_uuid, host_url, keygen_ids), callback, context);
  });
}

extern "C" ResultFFI velto_exportable_ed25519_sign(ConstStr secret_share, ConstStr message, ConstStr room_uuid,
                                                   ConstStr host_url, SingleCallback callback, void* context) {
  return ffi::guarded([&]() -> ResultFFI {
    // The checks run in this order: host, room, message, share. The first failure returns at once.
    // With a bad host and a bad share, for example, only the host error is reported and the share
    // is never decoded.
    auto host = ffi::host_arg(host_url);
    if (!host) return ffi::refuse(std::move(host.error()));
    auto room = ffi::room_arg(room_uuid);
    if (!room) return ffi::refuse(std::move(room.error()));
    auto bytes = ffi::message_arg(message);
    if (!bytes) return ffi::refuse(std::move(bytes.error()));
    auto share = ffi::exportable_ed25519_share_arg(secret_share);
    if (!share) return ffi::refuse(std::move(share.error()));
    // The room value is copied into the arguments, while the host, the message bytes and the share
    // are moved in.
    ExportableSignArgs args(std::move(*host), *room, std::move(*bytes), std::move(*share));
    // Signing has one output, so its task reports through a SingleCallback, not the double
    // callback used by keygen and the renewing functions.
    return ffi::spawn_operation(callback, context, ffi::operation_task<exportable_sign_body>(std::move(args)));
  });
}

extern "C" ResultFFI velto_exportable_ed25519_export_full_private_key(ConstStr secret_share, ConstStr export_to,
                                                                     ConstStr room_uuid, ConstStr host_url,
                                                                     SingleCallback callback, void* context) {
  return ffi::guarded([&]() -> ResultFFI {
    // export_args takes the host, the room, the share and export_to in that order. The share is
    // decoded with the exportable decoder given as its template argument.
    return ffi::start_operation<exportable_export_body>(
        ffi::export_args<ffi::exportable_ed25519_share_arg>(host_url, room_uuid, secret_share, export_to), callback,
        context);
  });
}

extern "C" ResultFFI velto_exportable_ed25519_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                                          ConstStr keygen_secret, ConstStr room_uuid,
                                                                          ConstStr host_url, ConstStrArray keygen_ids,
                                                                          DoubleCallback callback, void* context) {
  return ffi::guarded([&]() -> ResultFFI {
    // The importer builds its own arguments instead of going through start_importer, because it
    // has no last argument from the scheme. The identity arguments are checked first.
    auto identity = ffi::identity_args(threshold, keygen_secret, keygen_ids, room_uuid, host_url);
    if (!identity) return ffi::refuse(std::move(identity.error()));
    // The private key is checked only after the whole identity has been accepted, so a bad key
    // together with a bad room reports the room error.
    auto seed = ffi::private_key_arg(private_key);
    if (!seed) return ffi::refuse(std::move(seed.error()));
    ExportableImporterArgs args(std::move(*identity), std::move(*seed));
    // The operation body receives the identity and the key as they were moved into
    // ExportableImporterArgs.
    return ffi::spawn_operation(callback, context,
                                ffi::operation_task<exportable_import_importer_body>(std::move(args)));
  });
}

namespace {

using ExportableRenewalBodies =
    ffi::RenewalBodies<exportable_refresh_body, exportable_reshare_new_party_body,
                       exportable_reshare_remaining_party_body, exportable_import_recipient_body,
                       exportable_import_importer_body>;

}  // namespace

extern "C" ResultFFI velto_exportable_ed25519_refresh(ConstStr secret_share, DoubleCallback callback, void* context,
                                                      ConstStr room_uuid, ConstStr host_url) {
  // This is the same refresh path as plain Ed25519. The difference is the exportable refresh body
  // and share decoder, which expects exportable share text.
  return ffi::start_refresh<ExportableRenewalBodies::refresh, ffi::exportable_ed25519_share_arg>(
      secret_share, callback, context, room_uuid, host_url);
}

extern "C" ResultFFI velto_exportable_ed25519_reshare_new_party(uint16_t threshold, ConstStr keygen_secret,
                                                                ConstStrArray keygen_ids, ConstStr room_uuid,
                                                                ConstStr host_url, DoubleCallback callback,
                                                                void* context) {
  // A new party in an exportable reshare supplies only its keygen identity, which is checked as in
  // every scheme.
  return ffi::start_with_identity<ExportableRenewalBodies::reshare_new>(threshold, keygen_secret, keygen_ids, room_uuid,
                                                                        host_url, callback, context);
}

extern "C" ResultFFI velto_exportable_ed25519_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                                      ConstStrArray keygen_ids, ConstStr room_uuid,
                                                                      ConstStr host_url, DoubleCallback callback,
                                                                      void* context) {
  // The remaining party's exportable share is decoded with exportable_ed25519_share_arg, after the
  // host and the room have been checked.
  return ffi::start_reshare_remaining<ExportableRenewalBodies::reshare_remaining, ffi::exportable_ed25519_share_arg>(
      new_threshold, secret_share, keygen_ids, room_uuid, host_url, callback, context);
}

extern "C" ResultFFI velto_exportable_ed25519_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                                           ConstStrArray keygen_ids, ConstStr room_uuid,
                                                                           ConstStr host_url, DoubleCallback callback,
                                                                           void* context) {
  // The exportable import recipient has the same argument list and checks as the new party in a
  // reshare.
  return ffi::start_with_identity<ExportableRenewalBodies::import_recipient>(threshold, keygen_secret, keygen_ids,
                                                                             room_uuid, host_url, callback, context);
}
