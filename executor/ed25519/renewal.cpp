// The Ed25519 family's part of the shared renewal road: its announcement,
// its imported key and its protocol tasks.
#include "executor/ed25519/renewal.hpp"

#include <utility>

#include "crypto/bytes.hpp"
#include "velto-frost-ed25519/dkg.hpp"
#include "velto-frost-ed25519/extract.hpp"
#include "velto-frost-ed25519/lagrange.hpp"

namespace velto::executor {

// All parties of one key feed the same group key bytes and label, so the binding agrees among them
// and differs between keys.
void Ed25519Renewal::refresh_bind(crypto::Blake3& hasher, const Key& key) {
  hasher.update(key.public_key.to_bytes());
  hasher.update(crypto::as_bytes(kEd25519RefreshLabel));
}

Ed25519KeyAndChainCode Ed25519Renewal::announcement(const Key& key) {
  return Ed25519KeyAndChainCode{key.public_key.to_bytes(), key.chain_code};
}

std::optional<frost::FrostKeyShare> Ed25519Renewal::imported_key(ImporterArgs args) {
  return frost::ed25519_keypair_from_private_key(args.private_key, crypto::ByteArray<32>{});
}

Ed25519Renewal::TaskResult Ed25519Renewal::holder_task(ProtocolExecutor executor, Key key,
                                                       std::vector<PartyId> holders, std::uint16_t threshold) {
  // a0 is this holder's share weighted over holders and is dealt as its constant term. The refresh
  // keygen is given the existing group key and chain code.
  crypto::EdScalar a0 = frost::frost_weighted_share(key, holders);
  co_return co_await frost::frost_refresh_keygen(executor, threshold, std::move(a0), key.public_key, key.chain_code);
}

Ed25519Renewal::TaskResult Ed25519Renewal::refresh_task(ProtocolExecutor executor, Key key) {
  // Refresh delegates to the shared reshare_among_all, passing the refresh reshare label.
  return renewal::reshare_among_all<Ed25519Renewal>(std::move(executor), std::move(key), kEd25519RefreshReshareLabel);
}

Ed25519Renewal::TaskResult Ed25519Renewal::receiver_task(ProtocolExecutor executor, Announcement expected,
                                                         std::uint16_t threshold) {
  // A receiver has no share, so it runs the two-round keygen directly, with the announced key and
  // chain code as the values the result must match.
  co_return co_await frost::frost_keygen_2rounds(executor, threshold, expected.public_key, expected.chain_code);
}

}  // namespace velto::executor
