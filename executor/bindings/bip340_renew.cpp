// The asynchronous BIP340 functions that renew shares: refresh, reshare (new
// and remaining parties) and private-key import (importer and recipients),
// on the shared renewal road (executor/bip340/renewal.hpp). Their argument
// lists are every scheme's (renewal_entries.hpp); the importer's last
// argument is the chain code. The x-only group key and the new share text
// arrive through the double-output callback.
#include "velto-mpc-infra/async/asio.hpp"

#include <cstdint>

#include "executor/bindings/bip340_args.hpp"
#include "executor/bindings/renewal_entries.hpp"
#include "executor/bip340/renew_op.hpp"
#include "executor/bip340/renewal.hpp"

using namespace velto::executor;

using Bip340Bodies = ffi::RoadBodies<Bip340Renewal>;

// The share decoder handed to start_refresh is bip340_share_arg, so the share is checked as it is
// for signing. The refresh body is the BIP340 instance of the shared renewal road.
extern "C" ResultFFI velto_bip340_refresh(ConstStr secret_share, DoubleCallback callback, void* context,
                                          ConstStr room_uuid, ConstStr host_url) {
  return ffi::start_refresh<Bip340Bodies::refresh, ffi::bip340_share_arg>(secret_share, callback, context, room_uuid,
                                                                          host_url);
}

// A new party has no share to decode. It passes only the threshold, its keygen secret and the
// peers' keygen ids, the same list the import recipient uses below.
extern "C" ResultFFI velto_bip340_reshare_new_party(uint16_t threshold, ConstStr keygen_secret,
                                                    ConstStrArray keygen_ids, ConstStr room_uuid, ConstStr host_url,
                                                    DoubleCallback callback, void* context) {
  return ffi::start_with_identity<Bip340Bodies::reshare_new>(threshold, keygen_secret, keygen_ids, room_uuid, host_url,
                                                             callback, context);
}

// The remaining party keeps its current share, decoded by bip340_share_arg, and states the new
// threshold. The body run is the road's reshare_remaining, not the one for new parties.
extern "C" ResultFFI velto_bip340_reshare_remaining_party(uint16_t new_threshold, ConstStr secret_share,
                                                          ConstStrArray keygen_ids, ConstStr room_uuid,
                                                          ConstStr host_url, DoubleCallback callback, void* context) {
  return ffi::start_reshare_remaining<Bip340Bodies::reshare_remaining, ffi::bip340_share_arg>(
      new_threshold, secret_share, keygen_ids, room_uuid, host_url, callback, context);
}

// Takes exactly the argument list of velto_bip340_reshare_new_party and goes through the same
// start_with_identity. Only the body it runs differs.
extern "C" ResultFFI velto_bip340_import_private_key_recipient(uint16_t threshold, ConstStr keygen_secret,
                                                               ConstStrArray keygen_ids, ConstStr room_uuid,
                                                               ConstStr host_url, DoubleCallback callback,
                                                               void* context) {
  return ffi::start_with_identity<Bip340Bodies::import_recipient>(threshold, keygen_secret, keygen_ids, room_uuid,
                                                                  host_url, callback, context);
}

// Only the importer supplies the key, with the chain code as its last argument. Both are packed by
// chain_code_importer_args into Bip340ImportImporterArgs before the import body starts.
extern "C" ResultFFI velto_bip340_import_private_key_importer(uint16_t threshold, ConstStr private_key,
                                                              ConstStr keygen_secret, ConstStr room_uuid,
                                                              ConstStr host_url, ConstStrArray keygen_ids,
                                                              ConstStr chain_code, DoubleCallback callback,
                                                              void* context) {
  return ffi::start_importer<Bip340Bodies::import_importer, ffi::chain_code_importer_args<Bip340ImportImporterArgs>>(
      threshold, private_key, keygen_secret, room_uuid, host_url, keygen_ids, chain_code, callback, context);
}
