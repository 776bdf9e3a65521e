// The sr25519 functions that renew or create shares among a party set:
// refresh, reshare (remaining and new parties) and import (importer and
// recipients), on the shared renewal road (executor/sr25519/renewal.hpp).
// Their argument lists are every scheme's (renewal_entries.hpp); the
// importer's last argument tells the form of its key.
#include "velto-mpc-infra/async/asio.hpp"

#include <cstdint>
#include <expected>
#include <utility>

#include "crypto/secret.hpp"
#include "executor/bindings/renewal_entries.hpp"
#include "executor/bindings/sr25519_args.hpp"
#include "executor/sr25519/operations.hpp"
#include "executor/sr25519/renewal.hpp"

using namespace velto::executor;

namespace {

std::expected<Sr25519ImportImporterArgs, FfiError> sr25519_importer_args(IdentityArgs identity,
                                                                         velto::crypto::SecretArray<32> key,
                                                                         uint8_t is_raw) {
  return Sr25519ImportImporterArgs(std::move(identity), std::move(key), ffi::sr25519_key_form_arg(is_raw));
}

}  // namespace

VELTO_RENEWAL_FUNCTIONS(sr25519, ffi::sr25519_share_arg, ffi::RoadBodies<Sr25519Renewal>)
VELTO_IMPORTER_FUNCTION(sr25519, ffi::RoadBodies<Sr25519Renewal>, uint8_t, is_raw, sr25519_importer_args)
