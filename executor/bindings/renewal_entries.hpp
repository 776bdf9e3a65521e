// The functions that renew or create shares among a party set, whose
// argument lists every scheme shares: refresh, reshare (new and remaining
// parties), import (recipients, and the importer with the scheme's own last
// argument). Each checks its arguments in the fixed order of its list (the
// host first, the room second; args.hpp), copies them and starts one
// operation task; the group key and the new share text arrive through the
// double-output callback.
//
// A scheme's `velto_*` functions are one call each into these templates,
// with its operation bodies (a RenewalBodies) and its share decoder.
#pragma once

#include "velto-mpc-infra/async/asio.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "crypto/bytes.hpp"
#include "crypto/secret.hpp"
#include "executor/bindings/args.hpp"
#include "executor/bindings/c_api.hpp"
#include "executor/common/operation_args.hpp"
#include "executor/common/renewal_bodies.hpp"

namespace velto::executor::ffi {

// The operation bodies of a scheme's renewing functions.
template <auto Refresh, auto ReshareNew, auto ReshareRemaining, auto ImportRecipient, auto ImportImporter>
struct RenewalBodies {
  static constexpr auto refresh = Refresh;
  static constexpr auto reshare_new = ReshareNew;
  static constexpr auto reshare_remaining = ReshareRemaining;
  static constexpr auto import_recipient = ImportRecipient;
  static constexpr auto import_importer = ImportImporter;
};

// Those of a family on the shared renewal road.
template <class F>
using RoadBodies = RenewalBodies<renewal::refresh_body<F>, renewal::reshare_new_body<F>,
                                 renewal::reshare_remaining_body<F>, renewal::import_recipient_body<F>,
                                 renewal::import_importer_body<F>>;

template <auto Body, auto DecodeShare>
ResultFFI start_refresh(ConstStr secret_share, DoubleCallback callback, void* context, ConstStr room_uuid,
                        ConstStr host_url) {
  return guarded([&]() -> ResultFFI {
    return start_operation<Body>(share_args<DecodeShare>(host_url, room_uuid, secret_share), callback, context);
  });
}

// Reshare, new party, and import, recipient: the keygen identity alone.
template <auto Body>
ResultFFI start_with_identity(std::uint16_t threshold, ConstStr keygen_secret, ConstStrArray keygen_ids,
                              ConstStr room_uuid, ConstStr host_url, DoubleCallback callback, void* context) {
  return guarded([&]() -> ResultFFI {
    return start_operation<Body>(identity_args(threshold, keygen_secret, keygen_ids, room_uuid, host_url), callback,
                                 context);
  });
}

template <auto Body, auto DecodeShare>
ResultFFI start_reshare_remaining(std::uint16_t new_threshold, ConstStr secret_share, ConstStrArray keygen_ids,
                                  ConstStr room_uuid, ConstStr host_url, DoubleCallback callback, void* context) {
  return guarded([&]() -> ResultFFI {
    return start_operation<Body>(
        reshare_remaining_args<DecodeShare>(new_threshold, secret_share, keygen_ids, room_uuid, host_url), callback,
        context);
  });
}

// Import, importer: the identity's arguments, the private key (-15), then
// the scheme's last argument through `ImporterArgs`.
template <auto Body, auto ImporterArgs, class Last>
ResultFFI start_importer(std::uint16_t threshold, ConstStr private_key, ConstStr keygen_secret, ConstStr room_uuid,
                         ConstStr host_url, ConstStrArray keygen_ids, Last last, DoubleCallback callback,
                         void* context) {
  return guarded([&]() -> ResultFFI {
    auto identity = identity_args(threshold, keygen_secret, keygen_ids, room_uuid, host_url);
    if (!identity) return refuse(std::move(identity.error()));
    auto key = private_key_arg(private_key);
    if (!key) return refuse(std::move(key.error()));
    return start_operation<Body>(ImporterArgs(std::move(*identity), std::move(*key), last), callback, context);
  });
}

// The importer's inputs of a scheme whose last argument is the chain code
// (-20: none, or 32 bytes in 64 hex digits).
template <class Args>
std::expected<Args, FfiError> chain_code_importer_args(IdentityArgs identity, crypto::SecretArray<32> key,
                                                       ConstStr chain_code) {
  auto chain = chain_code_arg(chain_code);
  if (!chain) return std::unexpected(std::move(chain.error()));
  return Args(std::move(identity), std::move(key), *chain);
}

}  // namespace velto::executor::ffi
