// The BIP340 family's part of the shared renewal road: its checks, its
// announcement, its imported key and its protocol tasks, and what refresh
// binds into the session hasher.
#include "executor/bip340/renewal.hpp"

#include <string>
#include <utility>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "crypto/error.hpp"
#include "executor/common/session_checks.hpp"
#include "velto-ecdsa-legacy/lib.hpp"
#include "velto-ecdsa-legacy/refresh.hpp"

namespace velto::executor {

void bip340_refresh_bind(crypto::Blake3& hasher, const bip340::Bip340KeyShare& key) {
  hasher.update(key.public_key.x_bytes());
  hasher.update(crypto::as_bytes(kBip340RefreshLabel));
}

// Example: a key of 3 parties refreshed in a session of 2 fails with InvalidNumberOfParties.
std::expected<void, ExecutorFailure> Bip340Renewal::refresh_checks(const Key& key, std::size_t session_parties) {
  return check_refresh_party_count(key.num_parties, session_parties);
}

bip340::Bip340Announcement Bip340Renewal::announcement(const Key& key) {
  // Only the x coordinate and the chain code are announced, with no parity of y.
  return bip340::Bip340Announcement{key.public_key.x_bytes(), key.chain_code};
}

std::optional<bip340::Bip340KeyShare> Bip340Renewal::imported_key(ImporterArgs args) {
  const crypto::ByteArray<32> chain = args.chain_code.value_or(crypto::ByteArray<32>{});
  // The key is built by the ECDSA legacy code, so an imported BIP340 share is the same key
  // material as an ECDSA import.
  return ecdsa::legacy::keypair_from_private_key(args.private_key.span(), chain);
}

boost::asio::awaitable<std::expected<bip340::Bip340KeyShare, ecdsa::EcdsaRefreshLibError>>
Bip340Renewal::refresh_task(ProtocolExecutor executor, Key key) {
  // The child label is wire; every party must derive the same child executor.
  ProtocolExecutor sub = executor.child(kBip340RefreshSubprotocolLabel);
  auto renewed = co_await ecdsa::legacy::reshare_subprotocol(sub, key);
  // A MalformedPublicKey error aborts the process with the fixed text; any other error is returned
  // unchanged.
  if (!renewed && renewed.error().get_if<ecdsa::EcdsaRefreshLibError::MalformedPublicKey>() != nullptr) {
    panic(std::string(kBip340RefreshUnreachablePanic));
  }
  co_return renewed;
}

boost::asio::awaitable<std::expected<bip340::Bip340KeyShare, ecdsa::Bip340RefreshError>>
Bip340Renewal::receiver_task(ProtocolExecutor executor, Announcement expected, std::uint16_t threshold) {
  // The executor is handed over without a child of its own, and the threshold is the new one. Only
  // the announced x and chain code constrain the result.
  co_return co_await bip340::bip340_reshare_subprotocol(std::move(executor), expected.x_only_key, expected.chain_code,
                                                        threshold);
}

}  // namespace velto::executor
