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

VELTO_RENEWAL_FUNCTIONS(bip340, ffi::bip340_share_arg, ffi::RoadBodies<Bip340Renewal>)
VELTO_IMPORTER_FUNCTION(bip340, ffi::RoadBodies<Bip340Renewal>, ConstStr, chain_code,
                        ffi::chain_code_importer_args<Bip340ImportImporterArgs>)
