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
  velto::frost::Ed25519PrivateKey imported{is_raw == 1 ? velto::frost::Ed25519PrivateKeyForm::Scalar
                                                       : velto::frost::Ed25519PrivateKeyForm::Seed,
                                           std::move(key)};
  return Ed25519ImportImporterArgs(std::move(identity), std::move(imported));
}

}  // namespace

VELTO_RENEWAL_FUNCTIONS(ed25519, ffi::ed25519_share_arg, ffi::RoadBodies<Ed25519Renewal>)
VELTO_IMPORTER_FUNCTION(ed25519, ffi::RoadBodies<Ed25519Renewal>, uint8_t, is_raw, ed25519_importer_args)
