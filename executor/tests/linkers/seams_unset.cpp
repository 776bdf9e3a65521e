// A program that links the libraries and defines none of their test seams,
// the way every service does: each seam must read as unset and leave the
// production value. The seams are weak references that stay undefined here;
// a linker that resolves one to anything but null makes the first relay
// session call into nowhere. The build links this program with gold where
// the toolchain has it, besides the default linker of everything else.
#include <openssl/ssl.h>

#include <cstdio>

#include "crypto/bytes.hpp"
#include "executor/lib/version.hpp"
#include "executor/relay/ws.hpp"
#include "server-tools/tls.hpp"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  using namespace velto;

  expect(executor::RelayTimings{}.per_message == executor::kPerMessageDuration,
         "a relay session's message limit is the production one");

  const crypto::ByteArray<32> own_key{};
  expect(executor::detail::announced_code(own_key) == executor::wire_code(executor::kAnnouncedVersion),
         "a party announces this build's version");

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  expect(ctx != nullptr, "a TLS client context");
  if (ctx != nullptr) {
    server_tools::configure_tls_client(ctx);
    SSL_CTX_free(ctx);
  }

  if (failures == 0) std::printf("every seam unset\n");
  return failures == 0 ? 0 : 1;
}
