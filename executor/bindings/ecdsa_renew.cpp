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

VELTO_RENEWAL_FUNCTIONS(ecdsa, ffi::ecdsa_share_arg, EcdsaRenewalBodies)
VELTO_IMPORTER_FUNCTION(ecdsa, EcdsaRenewalBodies, ConstStr, chain_code,
                        ffi::chain_code_importer_args<EcdsaImportImporterArgs>)
