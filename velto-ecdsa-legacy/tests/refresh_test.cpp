// Refresh, reshare and import sub-protocols and the extraction rounds of
// protocol version 1.1.0, in one process. Keys come from the version's own
// key generation on the fixed root tag.
#include "velto-mpc-infra/async/asio.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velto-ecdsa-legacy/extract.hpp"
#include "velto-ecdsa-legacy/keygen.hpp"
#include "velto-ecdsa-legacy/lib.hpp"
#include "velto-ecdsa-legacy/refresh.hpp"
#include "velto-ecdsa-legacy/tests/legacy_session.hpp"

namespace velto::ecdsa::legacy::testing {
namespace refresh_test {

using RefreshResult = std::expected<KeyPair, EcdsaRefreshLibError>;
using ExtractOutcome = std::expected<std::optional<Xpriv>, VssError>;

// The holder's error text in the Refusals cases where the holder's id or its zero share keeps the
// dealt value from matching the key.
constexpr const char* kNotSameSecret =
    "Refresh is not of same secret, an outcome of a potentially compromised device in the group";

// Runs under the `kKeygenLabel` child of the session root, so every party's key generation shares
// one tag; `t` is taken by value because the coroutine outlives the caller's frame.
asio::awaitable<std::expected<KeyPair, EcdsaKeygenLibError>> keygen_party(ProtocolExecutor root, std::uint16_t t) {
  co_return co_await ecdsa_keygen_v4(root.child(kKeygenLabel), t);
}

// A (t, n) key of this version among parties 1..n.
std::vector<KeyPair> keygen(async::Runtime& rt, std::uint16_t n, std::uint16_t t) {
  // `all_keys` may return fewer than n pairs. This EXPECT reports that case, and callers still
  // ASSERT the size before indexing.
  auto results = run_plain<std::expected<KeyPair, EcdsaKeygenLibError>>(
      rt, ids_1_to(n), [t](PartyId, ProtocolExecutor root) { return keygen_party(std::move(root), t); });
  auto keys = all_keys(results);
  EXPECT_EQ(keys.size(), n);
  return keys;
}

// One party of a reshare: party ids up to `holders.size()` hold
// `holder_keys[id - 1]`, the others receive with `expected`. Inputs by value:
// the coroutine outlives the call that starts it.
struct ReshareRole {
  // Indexed by new party id minus one; its size decides how many of the new ids act as holders.
  std::vector<KeyPair> holder_keys;
  // The old ids of the holders, in the same order as `holder_keys`; only holders pass them on.
  std::vector<PartyId> holders;
  // Used only by receivers, together with `expected`, the compressed public key they must end up
  // sharing.
  crypto::ByteArray<32> chain_code{};
  crypto::ByteArray<33> expected{};
  // The threshold of the new key; every party gets the same value.
  std::uint16_t t = 0;
  // Selects the set overload of the holder's call instead of the list one; the import test is the
  // only case that sets it.
  bool holders_as_set = false;
};

// The role comes from the id alone. In HoldersAndReceiversShareTheOldKey, `holder_keys` has two
// entries, so new parties 1 and 2 deal `old[0]` and `old[2]`, and parties 3 and 4 receive.
asio::awaitable<RefreshResult> reshare_party(PartyId me, ProtocolExecutor root, ReshareRole role) {
  if (me.value() <= role.holder_keys.size()) {
    const KeyPair& key = role.holder_keys[me.value() - 1];
    if (role.holders_as_set) {
      const std::set<PartyId> set(role.holders.begin(), role.holders.end());
      co_return co_await reshare_keygen_inner_v4(root, key, set, role.t);
    }
    co_return co_await reshare_keygen_inner_list_v4(root, key, role.holders, role.t);
  }
  co_return co_await reshare_receive_v4(root, role.chain_code, role.expected, role.t);
}

// `role` is copied into the lambda and again into each coroutine, so no party reads the caller's
// object after this returns.
std::vector<RefreshResult> run_reshare(async::Runtime& rt, std::uint16_t n, const ReshareRole& role) {
  return run_plain<RefreshResult>(
      rt, ids_1_to(n), [role](PartyId me, ProtocolExecutor root) { return reshare_party(me, std::move(root), role); });
}

// `keys` is indexed by the party's own id, so session ids must be ids of the key set. Session {1,
// 3} uses `keys[0]` and `keys[2]`.
asio::awaitable<ExtractOutcome> extract_party(PartyId me, ProtocolExecutor root, std::vector<KeyPair> keys,
                                              PartyId receiver) {
  co_return co_await ecdsa_v110_extract_rounds(root, keys[me.value() - 1], receiver);
}

asio::awaitable<RefreshResult> refresh_party(PartyId me, ProtocolExecutor root, std::vector<KeyPair> keys) {
  co_return co_await reshare_subprotocol(root, keys[me.value() - 1]);
}

// Rebuilds the receiver's error text: each byte in decimal, separated by ", ". A key starting 2,
// 17 gives "Malformed Public Key `[2, 17, …]`".
std::string malformed_text(const crypto::ByteArray<33>& key) {
  std::string list;
  for (const auto b : key) list += (list.empty() ? "" : ", ") + std::to_string(b);
  return "Malformed Public Key `[" + list + "]`";
}

TEST(RefreshV4, EveryShareChangesAndTheKeyStays) {
  async::Runtime rt(2);
  const auto old = keygen(rt, 3, 2);
  ASSERT_EQ(old.size(), 3u);
  auto results = run_plain<RefreshResult>(
      rt, ids_1_to(3), [old](PartyId me, ProtocolExecutor root) { return refresh_party(me, std::move(root), old); });
  const auto keys = all_keys(results);
  ASSERT_EQ(keys.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(keys[i].public_key == old[i].public_key);
    EXPECT_EQ(keys[i].chain_code, old[i].chain_code);
    EXPECT_EQ(keys[i].threshold, 2);
    EXPECT_EQ(keys[i].num_parties, 3);
    EXPECT_FALSE(keys[i].secret_share == old[i].secret_share);
  }
  // Both share sets, combined at threshold 2, must give the same secret even though every single
  // share changed.
  EXPECT_TRUE(check_shares_rebuild_key(keys, 2) == check_shares_rebuild_key(old, 2));
}

// A reshare from 2-of-3 to 3-of-4: old parties 1 and 3 stay (new ids 1 and
// 2), two new parties (3 and 4) receive.
TEST(ReshareV4, HoldersAndReceiversShareTheOldKey) {
  async::Runtime rt(2);
  const auto old = keygen(rt, 3, 2);
  ASSERT_EQ(old.size(), 3u);
  // The holders' old ids are 1 and 3; they are parties 1 and 2 of the new set.
  ReshareRole role{{old[0], old[2]}, {pid(1), pid(3)}, old[0].chain_code, pubkey_to_compressed(old[0].public_key), 3};
  auto results = run_reshare(rt, 4, role);
  const auto keys = all_keys(results);
  ASSERT_EQ(keys.size(), 4u);
  for (const auto& k : keys) {
    EXPECT_TRUE(k.public_key == old[0].public_key);
    EXPECT_EQ(k.chain_code, old[0].chain_code);
    EXPECT_EQ(k.threshold, 3);
    EXPECT_EQ(k.num_parties, 4);
  }
  // Four shares at threshold 3 rebuild the secret that three shares at threshold 2 did.
  EXPECT_TRUE(check_shares_rebuild_key(keys, 3) == check_shares_rebuild_key(old, 2));
}

// An import: the one-party key of a private key is the only holder (as a set).
TEST(ImportV4, OneHolderDealsItsWholeKey) {
  async::Runtime rt(2);
  crypto::ByteArray<32> private_key{};
  // Big-endian bytes, so this private key is the scalar 42, checked after the reshare.
  private_key[31] = 42;
  crypto::ByteArray<32> chain_code{};
  chain_code[0] = 9;
  const auto imported = keypair_from_private_key(private_key, chain_code);
  ASSERT_TRUE(imported.has_value());
  // The importer is party 1 of the session; its key pair's id is 1 as well.
  ReshareRole role{{*imported}, {imported->party_id}, chain_code, pubkey_to_compressed(imported->public_key), 2, true};
  auto results = run_reshare(rt, 3, role);
  const auto keys = all_keys(results);
  ASSERT_EQ(keys.size(), 3u);
  for (const auto& k : keys) EXPECT_EQ(k.chain_code, chain_code);
  // Any two of the three shares rebuild 42.
  EXPECT_TRUE(check_shares_rebuild_key(keys, 2) == Scalar::from_u64(42));
}

TEST(ImportV4, KeyPairFromPrivateKeyRefusesZeroAndOrder) {
  const crypto::ByteArray<32> cc{};
  crypto::ByteArray<32> k{};
  EXPECT_FALSE(keypair_from_private_key(k, cc).has_value());
  // The group order, refused just like zero. The scalar 1 below is the smallest accepted key.
  const auto order = crypto::hex_decode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  ASSERT_TRUE(order.has_value());
  EXPECT_FALSE(keypair_from_private_key(*order, cc).has_value());
  k[31] = 1;
  const auto one = keypair_from_private_key(k, cc);
  ASSERT_TRUE(one.has_value());
  // A private key of 1 gives the generator, and the result is a 1-of-1 key of party 1.
  EXPECT_TRUE(one->public_key == Point::base_mul(Scalar::one()));
  EXPECT_EQ(one->party_id, pid(1));
  EXPECT_EQ(one->threshold, 1);
  EXPECT_EQ(one->num_parties, 1);
}

// The refusals of the sub-protocols, each with the texts at the parties that
// see it. Party 1 holds, party 2 receives.
TEST(ReshareV4, Refusals) {
  async::Runtime rt(2);
  // A one-party key gives a sole holder, which the cases below alter.
  const auto one_party = keygen(rt, 1, 1);
  ASSERT_EQ(one_party.size(), 1u);
  const KeyPair& key = one_party[0];
  const crypto::ByteArray<33> right = pubkey_to_compressed(key.public_key);
  const std::vector<PartyId> holders = {pid(1)};

  KeyPair wrong_id = key;
  // The holders list still names id 1, so this holder's id disagrees with it.
  wrong_id.party_id = pid(2);
  // A sole holder that deals zero: the receivers would get the identity.
  KeyPair zero = key;
  zero.secret_share = Scalar::zero();
  crypto::ByteArray<33> other = right;
  // Flipping the low bit of the SEC1 prefix swaps 02 and 03, so `other` names the negated point of
  // the right key.
  other[0] ^= 1;

  struct Case {
    const char* name;
    KeyPair holder;
    crypto::ByteArray<33> expected;
    std::uint16_t t;
    std::string holder_text;
    std::string receiver_text;
  };
  // "receiver told another key" is the only case whose holder succeeds; its `holder_text` is
  // empty. In the threshold case both parties refuse with the same text.
  const std::vector<Case> cases = {
      {"holder with a wrong id", wrong_id, right, 2, kNotSameSecret, malformed_text(right)},
      {"holder dealing zero", zero, right, 2, kNotSameSecret, malformed_text(right)},
      {"receiver told another key", key, other, 2, "", malformed_text(other)},
      {"threshold above the new set", key, right, 3, "The threshold Is bigger than the number of parties",
       "The threshold Is bigger than the number of parties"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two-party session: party 1 holds (`holder_keys` has one entry), party 2 receives against
    // `c.expected`.
    auto results = run_reshare(rt, 2, ReshareRole{{c.holder}, holders, c.holder.chain_code, c.expected, c.t});
    if (c.holder_text.empty()) {
      EXPECT_TRUE(results[0].has_value());
    } else {
      ASSERT_FALSE(results[0].has_value());
      EXPECT_EQ(results[0].error().display(), c.holder_text);
    }
    ASSERT_FALSE(results[1].has_value());
    EXPECT_EQ(results[1].error().display(), c.receiver_text);
  }
}

// Without the key check a receiver still refuses the identity.
TEST(ReshareV4, ReceiverWithoutCheckRefusesTheIdentity) {
  async::Runtime rt(2);
  // No party deals here; both run only the receiver, with a zero chain code and threshold 1.
  auto results = run_plain<RefreshResult>(rt, ids_1_to(2), [](PartyId, ProtocolExecutor root) -> asio::awaitable<RefreshResult> {
    co_return co_await receiver_keygen_inner_v4(root, crypto::ByteArray<32>{}, 1);
  });
  for (const auto& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "One of the lagrange sums is not equal to the rest");
  }
}

// ---------------------------------------------------------------------------
// Extraction rounds.

TEST(ExtractV4, ThresholdPartiesRebuildTheKeyAtTheReceiver) {
  async::Runtime rt(2);
  const auto keys = keygen(rt, 3, 2);
  ASSERT_EQ(keys.size(), 3u);
  // The reference secret, rebuilt from all three shares at threshold 2.
  const Scalar secret = check_shares_rebuild_key(keys, 2);
  // Parties 1 and 3 of the key; party 3 receives.
  const std::vector<PartyId> session = {pid(1), pid(3)};
  // Results follow session order, so `results[0]` is party 1 and `results[1]` is party 3, the
  // receiver.
  auto results = run_plain<ExtractOutcome>(
      rt, session, [keys](PartyId me, ProtocolExecutor root) { return extract_party(me, std::move(root), keys, pid(3)); });
  ASSERT_TRUE(results[0].has_value());
  // The non-receiver finishes without error but gets no key.
  EXPECT_FALSE(results[0]->has_value());
  ASSERT_TRUE(results[1].has_value() && results[1]->has_value());
  const Xpriv& x = **results[1];
  // The receiver gets the rebuilt secret with the key's chain code, at depth 0 with child number
  // 0.
  EXPECT_TRUE(x.private_key == secret);
  EXPECT_EQ(x.chain_code, keys[0].chain_code);
  EXPECT_EQ(x.depth, 0);
  EXPECT_EQ(x.child_number, 0u);
}

TEST(ExtractV4, Refusals) {
  async::Runtime rt(2);
  const auto keys = keygen(rt, 3, 2);
  ASSERT_EQ(keys.size(), 3u);
  {
    SCOPED_TRACE("three parties for a threshold of two");
    // The key has threshold 2, so a three-party session is refused by every party before any
    // rebuild.
    auto results = run_plain<ExtractOutcome>(rt, ids_1_to(3), [keys](PartyId me, ProtocolExecutor root) {
      return extract_party(me, std::move(root), keys, pid(1));
    });
    for (const auto& r : results) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), "Expected 2 participants, but received 3");
    }
  }
  {
    SCOPED_TRACE("a tampered contribution");
    // Byte 31 of each payload party 2 sends is flipped. Receiver 1 refuses the rebuilt key; party
    // 2 receives nothing altered and completes.
    auto results = run_tapped<ExtractOutcome>(
        rt, ids_1_to(2),
        [keys](PartyId me, ProtocolExecutor root) { return extract_party(me, std::move(root), keys, pid(1)); },
        pid(2), [](crypto::Bytes& p, PartyId) { p[31] ^= 1; });
    ASSERT_FALSE(results[0].has_value());
    EXPECT_EQ(results[0].error().display(), "The private key is invalid");
    EXPECT_TRUE(results[1].has_value());
  }
}

}  // namespace refresh_test
}  // namespace velto::ecdsa::legacy::testing
