// The full-private-key extraction handler: exactly threshold-many parties
// rebuild the key at one receiver; every other outcome is an orderly error.
#include "velto-mpc-infra/async/asio.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "executor/tests/ecdsa_latest_util.hpp"

namespace velto::executor {
namespace ecdsa_latest_extract_test {

using test::asio::awaitable;
using ExtractResult = std::expected<std::optional<ecdsa::Xpriv>, ExecutorFailure>;

// Wraps the handler in the awaitable that run_parties starts for each party. Senders end with an
// empty optional, and only the receiver ends with the key.
awaitable<ExtractResult> extract_party(ProtocolExecutor root, EcdsaStorableSecretShare share, PartyId receiver) {
  co_return co_await ecdsa_extract_handler_latest(std::move(root), share, receiver);
}

// shares[i] is used by party ids[i].
std::vector<ExtractResult> run_extract(async::Runtime& rt, const std::vector<PartyId>& ids,
                                       const std::vector<EcdsaStorableSecretShare>& shares, PartyId receiver) {
  // Looks up the share at the same index as the party's id in `ids`. An id not in `ids` throws
  // rather than running without a share.
  return test::run_parties<ExtractResult>(rt, ids, [&](PartyId id, ProtocolExecutor root) {
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return extract_party(std::move(root), shares[i], receiver);
    throw std::logic_error("no share for party");
  });
}

// Each case runs exactly threshold-many parties: two shares of the 2-of-3 key, or the single share
// of the 1-of-1 key. The receiver is tried as both the higher and the lower id.
TEST(EcdsaLatestExtract, ReceiverRebuildsTheKey) {
  async::Runtime rt(4);
  const auto two_of_three = test::fresh_shares(rt, 2, 3);
  const auto one_of_one = test::fresh_shares(rt, 1, 1);
  struct Case {
    const char* name;
    std::vector<EcdsaStorableSecretShare> shares;
    std::vector<PartyId> ids;
    PartyId receiver;
  };
  const Case cases[] = {
      {"two of three, the last one receives", {two_of_three[0], two_of_three[2]}, {test::pid(1), test::pid(3)},
       test::pid(3)},
      {"two of three, the first one receives", {two_of_three[1], two_of_three[2]}, {test::pid(2), test::pid(3)},
       test::pid(2)},
      {"a one-party key alone", {one_of_one[0]}, {test::pid(1)}, test::pid(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ecdsa::KeyPair> keys;
    for (const auto& s : c.shares) keys.push_back(test::latest_key(s));
    // The expected key comes from interpolating the participants' shares directly, without the
    // handler. It is the reference the extracted scalar must equal.
    const crypto::Scalar expected = ecdsa::testing::interpolate(keys);

    const auto results = run_extract(rt, c.ids, c.shares, c.receiver);
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      ASSERT_TRUE(results[i].has_value()) << results[i].error().display();
      // A sender's run succeeds without a key.
      if (c.ids[i] != c.receiver) {
        EXPECT_FALSE(results[i]->has_value()) << "a sender got a key";
        continue;
      }
      ASSERT_TRUE(results[i]->has_value());
      const ecdsa::Xpriv& xpriv = **results[i];
      // The extracted key must fit the shared public key and carry its chain code. It must have
      // the fields of a master key: depth 0, child number 0 and an all-zero parent fingerprint.
      EXPECT_TRUE(crypto::Point::base_mul(xpriv.private_key) == keys[0].public_key);
      EXPECT_TRUE(xpriv.private_key == expected);
      EXPECT_EQ(xpriv.chain_code, keys[0].chain_code);
      EXPECT_EQ(xpriv.depth, 0);
      EXPECT_EQ(xpriv.child_number, 0u);
      EXPECT_EQ(xpriv.parent_fingerprint, (crypto::ByteArray<4>{}));
    }
  }
}

TEST(EcdsaLatestExtract, Refusals) {
  async::Runtime rt(4);
  const auto shares = test::fresh_shares(rt, 2, 3);
  const auto other = test::fresh_shares(rt, 2, 3);
  // Party 2's key as share 0 records it. It is known to the share but never joins, so naming it as
  // receiver must fail at every party.
  const std::string absent_receiver_key = shares[0].partyid_pubkey_map.at(test::pid(2)).display();

  struct Case {
    const char* name;
    std::vector<EcdsaStorableSecretShare> shares;
    std::vector<PartyId> ids;
    PartyId receiver;
    // Expected display per party, "" for success without a key.
    std::vector<std::string> expected;
  };
  // With three parties and threshold 2, every party refuses the count. When party 1 holds a share
  // of another key, its send still ends without error. Only the receiver notices, because the
  // rebuilt scalar is refused.
  const Case cases[] = {
      {"receiver known to the share but not in the session",
       {shares[0], shares[2]},
       {test::pid(1), test::pid(3)},
       test::pid(2),
       {"The provided public key(`" + absent_receiver_key + "`) doesn't exist in the party list",
        "The provided public key(`" + absent_receiver_key + "`) doesn't exist in the party list"}},
      {"more parties than the threshold",
       shares,
       test::ids_1_to(3),
       test::pid(1),
       {"Executor Failed: `Expected 2 participants, but received 3`",
        "Executor Failed: `Expected 2 participants, but received 3`",
        "Executor Failed: `Expected 2 participants, but received 3`"}},
      {"a sender holds a share of another key",
       {other[0], shares[2]},
       {test::pid(1), test::pid(3)},
       test::pid(3),
       {"", "Executor Failed: `The private key is invalid`"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto results = run_extract(rt, c.ids, c.shares, c.receiver);
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      SCOPED_TRACE("party " + std::to_string(c.ids[i].value()));
      // An empty expectation means the party finished without error and without a key.
      if (c.expected[i].empty()) {
        ASSERT_TRUE(results[i].has_value()) << results[i].error().display();
        EXPECT_FALSE(results[i]->has_value());
        continue;
      }
      ASSERT_FALSE(results[i].has_value());
      EXPECT_EQ(results[i].error().display(), c.expected[i]);
    }
  }
}

}  // namespace ecdsa_latest_extract_test
}  // namespace velto::executor
