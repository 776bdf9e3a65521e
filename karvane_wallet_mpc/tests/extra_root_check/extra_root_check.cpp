// Test-only: asks the relay for a room once (no retries), trusting exactly
// the roots compiled into the libraries it is linked with. The build links it
// twice: velto_extra_root_check with the build's extra root set to the test
// CA (the source that VELTO_EXTRA_ROOT_PEM makes, generated the same way), and
// velto_no_extra_root_check with the library as configured.
//
//   velto_extra_root_check HOST:PORT
//
// Prints "ok {room id}", or "refused connect {text}" when no connection could
// be made (an untrusted certificate among others), or "refused other {text}";
// the exit code is 0 only for ok.
#include <cstdio>
#include <string>

#include "server-tools/create_room.hpp"
#include "server-tools/relay_uri.hpp"
#include "server-tools/room_uuid.hpp"
#include "velto-mpc-infra/async/runtime.hpp"

namespace st = velto::server_tools;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST:PORT\n", argv[0]);
    return 2;
  }
  st::CreateRoomOptions once;
  once.backoff.max_retries = 0;
  // Held until the process ends, as the library holds its own runtime: the
  // room-creation pool lets go of the caller's executor only after the reply
  // is handed back, which can be after main has returned.
  auto& runtime = *new velto::async::Runtime(1);
  const auto room = runtime.block_on(st::create_room(st::HostAuthority::with_tls(argv[1]), 2, "", once));
  if (room) {
    std::printf("ok %s\n", st::room_uuid_hex(*room).c_str());
    return 0;
  }
  const auto* conn = room.error().get_if<st::ServerToolsError::Connection>();
  std::printf("refused %s %s\n", conn != nullptr && conn->error.is_connect() ? "connect" : "other",
              room.error().display().c_str());
  return 1;
}
