// The BIP340 operation bodies of key generation, signing and full-key
// export: what each velto_bip340_* operation task runs on the library
// runtime once its function has checked and copied the arguments. Every body
// joins its room through one of the drivers, binds its own data and label
// into the session hasher, registers its handler under v1.1.0 (the only
// version this scheme is served under: every agreed version from v1.1.0 up
// runs it, an older peer is refused as deprecated) and runs the versioned
// dispatch; the task (ffi::spawn_operation) turns the outcome into the one
// callback.
//
// Session hasher inputs after the driver's n and t (each body's own, in this
// order; all wire):
//   keygen   "BIP340 KEYGEN"
//   sign     x-only key of the derived key (before any tweak) ‖ message ‖
//            tweak (32 zero bytes when absent) ‖ "BIP340 SIGNING"
//   export   x-only group key ‖ receiver's transport key ‖
//            "BIP340 Full private-key extraction"
#pragma once

#include "velto-mpc-infra/async/asio.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "executor/common/operation_result.hpp"
#include "executor/records/bip340_share.hpp"
#include "executor/common/operation_args.hpp"
#include "executor/error.hpp"
#include "executor/relay/ws.hpp"
#include "server-tools/relay_uri.hpp"
#include "server-tools/room_uuid.hpp"
#include "velto-frost-bip340/keyshare.hpp"

namespace velto::executor {

// Relay operation names and the labels the bodies append to the session
// hasher. Both are wire.
inline constexpr std::string_view kBip340KeygenOp = "bip340_keygen";
inline constexpr std::string_view kBip340SignOp = "bip340_sign";
inline constexpr std::string_view kBip340ExportOp = "bip340_extract";
inline constexpr std::string_view kBip340KeygenLabel = "BIP340 KEYGEN";
inline constexpr std::string_view kBip340SigningLabel = "BIP340 SIGNING";
inline constexpr std::string_view kBip340ExportLabel = "BIP340 Full private-key extraction";

// velto_bip340_sign: the decoded share, the message bytes, the derivation
// path (its indices are checked by the body) and the optional 32-byte tweak.
class Bip340SignArgs {
 public:
  Bip340SignArgs(server_tools::HostAuthority host_, server_tools::RoomUuid room_, crypto::Bytes message_,
                 Bip340StorableSecretShare share_, std::vector<std::uint32_t> path_,
                 std::optional<crypto::ByteArray<32>> tweak_, RelayTimings timings_ = {})
      : host(std::move(host_)), room(room_), message(std::move(message_)), share(std::move(share_)),
        path(std::move(path_)), tweak(tweak_), timings(timings_) {}

  server_tools::HostAuthority host;
  server_tools::RoomUuid room;
  crypto::Bytes message;
  Bip340StorableSecretShare share;
  std::vector<std::uint32_t> path;
  std::optional<crypto::ByteArray<32>> tweak;
  RelayTimings timings;
};

// Keygen-type outputs (keygen, refresh, reshare, import): the x-only group
// key in 64 lowercase hex digits, whatever the parity of y, and the share
// text.
DoubleOutput bip340_keygen_output(const Bip340StorableSecretShare& share);

// Key generation: the x-only group key and the share text.
boost::asio::awaitable<OperationResult<DoubleOutput>> bip340_keygen_body(KeygenArgs args);
// Signing: R.x ‖ s in 128 lowercase hex digits.
boost::asio::awaitable<OperationResult<std::string>> bip340_sign_body(Bip340SignArgs args);
// Full-key export: the xprv text at the receiver, the empty text elsewhere.
boost::asio::awaitable<OperationResult<std::string>> bip340_export_body(
    ExportArgs<Bip340StorableSecretShare> args);

}  // namespace velto::executor
