// The sr25519 family's part of the shared renewal road: its imported key and
// its protocol tasks.
#include "executor/sr25519/renewal.hpp"

#include <utility>

#include "crypto/bytes.hpp"
#include "velto-frost-sr25519/dkg.hpp"

namespace velto::executor {

// The hash depends on this order: the group key first, then the refresh label.
void Sr25519Renewal::refresh_bind(crypto::Blake3& hasher, const Key& key) {
  hasher.update(key.group_key.to_bytes());
  hasher.update(crypto::as_bytes(kSr25519RefreshLabel));
}

std::optional<frost::Sr25519KeyShare> Sr25519Renewal::imported_key(ImporterArgs args) {
  // Reads the 32 bytes in the given form. A form that yields no scalar, or a zero scalar, gives
  // nullopt and no key.
  std::optional<crypto::EdScalar> secret = frost::sr25519_expand_seed(args.form, args.key);
  if (!secret || secret->is_zero()) return std::nullopt;
  // The public key is secret·B.
  const crypto::RistrettoPoint public_key = crypto::RistrettoPoint::base_mul(*secret);
  // A 1-of-1 share held as party 1. With a single party, the share is the secret itself.
  return Key{public_key, std::move(*secret), PartyId::unchecked(1), 1, 1};
}

Sr25519Renewal::TaskResult Sr25519Renewal::holder_task(ProtocolExecutor executor, Key key,
                                                       std::vector<PartyId> holders, std::uint16_t threshold) {
  // The holder's share, weighted over the holders, becomes its constant term a0 in the DKG. The
  // new group key comes from these dealt constants.
  crypto::EdScalar a0 = frost::sr25519_weighted_share(key, holders);
  auto share = co_await frost::sr25519_dkg(executor.child(frost::kSr25519Keygen2RoundsLabel), threshold, std::move(a0));
  if (!share) co_return std::unexpected(frost::sr25519_to_refresh_error(std::move(share.error())));
  // If the dealt constants do not rebuild the old secret, the new group key differs and the run
  // fails as RefreshIsNotOfSameSecret.
  if (!(share->group_key == key.group_key)) {
    co_return std::unexpected(
        frost::Sr25519RefreshRunError::inner(frost::Sr25519RefreshError::RefreshIsNotOfSameSecret{}));
  }
  co_return std::move(*share);
}

Sr25519Renewal::TaskResult Sr25519Renewal::refresh_task(ProtocolExecutor executor, Key key) {
  // A refresh is a reshare among every party of the session, under the child label "reshare".
  return renewal::reshare_among_all<Sr25519Renewal>(std::move(executor), std::move(key), kSr25519RefreshReshareLabel);
}

Sr25519Renewal::TaskResult Sr25519Renewal::receiver_task(ProtocolExecutor executor, Announcement expected,
                                                         std::uint16_t threshold) {
  // Deals zero against the announced group key. The result, error included, passes through
  // unchanged.
  co_return co_await frost::sr25519_keygen_2rounds(executor, threshold, expected);
}

}  // namespace velto::executor
