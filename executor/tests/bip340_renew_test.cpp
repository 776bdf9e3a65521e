// BIP340 refresh, reshare and private-key import driven exactly as a C caller
// drives them: every party is a call in this process with its own keygen
// identity and callback recorder, all meeting in rooms of the local relay on
// loopback. Starting shares come from the import functions themselves, or
// from a small dealer (Shamir shares of a known key with their party map and
// transport keys). Every result is checked independently: x-only keys with
// libsecp256k1, the secret rebuilt by Lagrange interpolation written out
// here, and signatures of the renewed shares (the scheme's in-process
// threshold signing) verified with libsecp256k1's BIP340 verifier.
#include "velto-mpc-infra/async/asio.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "crypto/secp256k1.hpp"
#include "executor/bindings/velto.h"
#include "executor/bip340/renew_op.hpp"
#include "executor/bip340/renewal.hpp"
#include "executor/records/bip340_share.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/local_relay.hpp"
#include "executor/tests/announce_seam.hpp"
#include "executor/tests/bip340_shares.hpp"
#include "executor/tests/lifecycle_calls.hpp"
#include "executor/tests/party_checks.hpp"
#include "executor/tests/refusals.hpp"
#include "noise-kk/keys.hpp"
#include "velto-frost-bip340/tests/bip340_test_util.hpp"
#include "velto-mpc-infra/tests/executor_test_util.hpp"
#include "velto-mpc-infra/uc_tag_generate.hpp"

namespace velto::executor {
namespace bip340_renew_test {

using testing::CallbackRecorder;
using testing::Completion;
using testing::cstr;
using testing::cstrs;
using testing::expect_all_failed;
using testing::expect_all_succeeded;
using testing::expect_refusals;
using testing::Identity;
using testing::ids_of;
using testing::kExecutorError;
using testing::LocalRelay;
using testing::new_identity;
using testing::PartyCall;
using testing::run_room;
using testing::run_rooms;
using testing::take;
using testing::Texts;
using testing::decode_bip340_share;
using testing::inconsistent_bip340_share;
using testing::unhex;
using namespace testing::refusal_texts;

using crypto::Scalar;

// ------------------------------------------------------------ parties

constexpr const testing::LifecycleCalls& kCalls = testing::kBip340Calls;

// Builds the importer's PartyCall. Identity, other ids, threshold, key hex and chain hex are
// captured by value, so the lambda stays usable after the caller's arguments go away.
PartyCall importer_call(const Identity& self, std::vector<std::string> ids, std::uint16_t t, std::string key_hex,
                        std::string chain_hex) {
  // run_room invokes this once per party with the room, the relay host and that party's own
  // recorder. The C function's return code is the call's result.
  return [self, ids, t, key_hex, chain_hex](const std::string& room, const std::string& host, CallbackRecorder* rec) {
    // Texts is built from the captured copy of the ids, and texts.array() supplies the ids
    // argument of the C call.
    Texts texts{ids, {}};
    // The recorder is passed as the callback context, so this party's outcome lands in its own
    // recorder. An empty chain_hex means no chain code is given.
    return velto_bip340_import_private_key_importer(t, cstr(key_hex), cstr(self.secret), cstr(room), cstr(host),
                                                    texts.array(), cstr(chain_hex), &CallbackRecorder::double_cb, rec);
  };
}

// ------------------------------------------------------------ independent checks

const secp256k1_context* secp_ctx() {
  // This function-local static is created on first use, shared by every independent check in the
  // binary, and never destroyed.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// The x-only public key of a secret, in hex, by libsecp256k1.
std::string x_only_hex(const Scalar& secret) {
  // The scalar's 32-byte form is handed to libsecp256k1 as the secret key.
  const crypto::ByteArray<32> sk = secret.to_bytes();
  secp256k1_keypair pair;
  // keypair_create returns 0 only for a secret that is zero or not below the group order.
  // EXPECT_EQ records that without ending the test.
  EXPECT_EQ(secp256k1_keypair_create(secp_ctx(), &pair, sk.data()), 1);
  secp256k1_xonly_pubkey key;
  // No parity output is requested, because the x-only key drops y.
  EXPECT_EQ(secp256k1_keypair_xonly_pub(secp_ctx(), &key, nullptr, &pair), 1);
  crypto::ByteArray<32> x{};
  EXPECT_EQ(secp256k1_xonly_pubkey_serialize(secp_ctx(), x.data(), &key), 1);
  // The result is compared with the key text each callback reports, and is decoded back to bytes
  // for signature checks and byte_list.
  return crypto::hex_encode(x);
}

// Whether the public key of a secret has an even y, by libsecp256k1.
bool even_y(const Scalar& secret) {
  // even_y checks independently that secret_with_parity produced the parity the cases ask for.
  const crypto::ByteArray<32> sk = secret.to_bytes();
  secp256k1_keypair pair;
  EXPECT_EQ(secp256k1_keypair_create(secp_ctx(), &pair, sk.data()), 1);
  secp256k1_xonly_pubkey key;
  int parity = 0;
  // libsecp256k1 writes 0 into parity for an even y and 1 for an odd one.
  EXPECT_EQ(secp256k1_keypair_xonly_pub(secp_ctx(), &key, &parity, &pair), 1);
  return parity == 0;
}

// Σ λ_i·s_i over the given shares, λ_i = Π_{j≠i} j / (j − i).
Scalar interpolate(const std::vector<bip340::Bip340KeyShare>& shares) {
  // Interpolation at zero. For ids 1 and 2: λ1 = 2/(2−1) = 2 and λ2 = 1/(1−2) = −1, so the secret
  // is 2·s1 − s2. For ids 1 and 3: λ1 = 3/2 and λ3 = −1/2.
  Scalar sum = Scalar::zero();
  for (const auto& s : shares) {
    // Party ids are the x-coordinates of the Shamir points, lifted into the scalar field.
    const Scalar i = Scalar::from_u64(s.party_id.value());
    Scalar num = Scalar::one();
    Scalar den = Scalar::one();
    for (const auto& o : shares) {
      if (o.party_id == s.party_id) continue;
      const Scalar j = Scalar::from_u64(o.party_id.value());
      num = num * j;
      // j − i is zero only when the ids are equal, and the continue above skips that case, so den
      // is nonzero for shares with distinct ids.
      den = den * (j - i);
    }
    // den.invert() turns the product of differences into the division in λ_i.
    sum = sum + num * den.invert() * s.secret_share;
  }
  return sum;
}

// Every party succeeded with shares of `secret` under (t, n) with
// `chain_code`: the x-only key text, each share's fields and map, and every
// window of t consecutive shares rebuilding the secret (t − 1 never do).
std::vector<Bip340StorableSecretShare> expect_shares_of(const std::vector<Completion>& done, const Scalar& secret,
                                                        std::uint16_t t, std::uint16_t n,
                                                        const crypto::ByteArray<32>& chain_code) {
  // Success is checked before any content. The count must match n so that a party missing from the
  // room shows up here.
  expect_all_succeeded(done);
  EXPECT_EQ(done.size(), n);
  const std::string x_only = x_only_hex(secret);
  const crypto::Point key = crypto::Point::base_mul(secret);
  std::vector<Bip340StorableSecretShare> shares;
  std::set<std::uint16_t> ids;
  for (const auto& c : done) {
    // A missing key text or share text ends the check with an empty vector. Callers test
    // HasFailure() before indexing the result.
    if (!c.first || !c.second) return {};
    // The x-only hex the callback reports must equal the one libsecp256k1 derives from the secret.
    EXPECT_EQ(*c.first, x_only);
    shares.push_back(decode_bip340_share(*c.second));
    const auto& s = shares.back();
    EXPECT_EQ(s.key_share.threshold, t);
    EXPECT_EQ(s.key_share.num_parties, n);
    EXPECT_EQ(s.key_share.chain_code, chain_code);
    // The full point is compared, not only its x, so each stored public key must be secret·G
    // itself, whichever parity its y has.
    EXPECT_TRUE(s.key_share.public_key == key);
    EXPECT_EQ(s.partyid_pubkey_map.size(), n);
    // Each share's map must hold its own party id, bound to the transport public key stored in
    // that same share.
    const auto own = s.partyid_pubkey_map.find(s.key_share.party_id);
    EXPECT_TRUE(own != s.partyid_pubkey_map.end() && own->second == s.transport_keypair.public_key());
    // The share must also pass the checked read that the refuse-on-read path later relies on.
    EXPECT_TRUE(bip340_share_checked_key_share(s).has_value());
    ids.insert(s.key_share.party_id.value());
  }
  // n distinct ids means no two parties were given the same Shamir x-coordinate.
  EXPECT_EQ(ids.size(), n);
  // Windows are t consecutive shares in completion order, not every subset. For n = 3, t = 2 they
  // start at 0 and 1. For n = 5, t = 3 they start at 0, 1 and 2.
  for (std::size_t start = 0; start + t <= shares.size(); ++start) {
    std::vector<bip340::Bip340KeyShare> window;
    for (std::size_t k = start; k < start + t; ++k) window.push_back(shares[k].key_share);
    EXPECT_TRUE(interpolate(window) == secret) << "window at " << start;
    // Dropping the last share leaves t − 1. For t = 1 the window becomes empty, and that check is
    // skipped.
    window.pop_back();
    if (!window.empty()) {
      // With a fresh random polynomial, t − 1 shares land on the secret only by negligible chance,
      // so equality here means the sharing is degenerate.
      EXPECT_FALSE(interpolate(window) == secret) << "t - 1 shares at " << start;
    }
  }
  return shares;
}

// The first `count` shares sign a message together with the scheme's
// threshold signing; libsecp256k1 verifies the signature under the x-only
// key.
void expect_shares_sign(async::Runtime& rt, const std::vector<Bip340StorableSecretShare>& shares, std::size_t count,
                        const Scalar& secret) {
  // ASSERT_GE ends this void helper early, so shares is never indexed past its end.
  ASSERT_GE(shares.size(), count);
  std::vector<bip340::Bip340KeyShare> signers;
  // Exactly count signers take part. Callers pass the threshold, so the smallest signing set is
  // tested.
  for (std::size_t k = 0; k < count; ++k) signers.push_back(shares[k].key_share);
  const crypto::Bytes message = unhex(testing::message_hex(45, 7));
  // run_sign returns one result per signer, each of which should be a complete signature.
  const auto results = bip340::testing::run_sign(rt, signers, message);
  const crypto::Bytes x = unhex(x_only_hex(secret));
  crypto::ByteArray<32> key{};
  // x_only_hex always yields 64 hex digits, so the copy fills the 32-byte key exactly.
  std::copy(x.begin(), x.end(), key.begin());
  for (const auto& r : results) {
    // A failed signer stops the helper, and the printed error explains why.
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Each signer's signature is checked separately by libsecp256k1's BIP340 verifier against the
    // independently derived x-only key.
    EXPECT_TRUE(bip340::testing::libsecp_verifies(key, message, *r));
  }
}

// ------------------------------------------------------------ dealer

// A dealt key: Shamir shares of `secret` under (t, n) for parties 1..n, each
// with its own transport key and the map of all of them, as share texts.
struct Dealt {
  // Encoded share texts, in party order 1..n, ready to pass to refresh or reshare_remaining.
  std::vector<std::string> shares;
  // The index in ids matches the index in shares, so ids[k] belongs to the holder of shares[k].
  std::vector<std::string> ids;  // keygen ids (Base58 transport public keys)
};

// The salt sets the transport private keys: party j's key is 32 bytes of salt + j, reduced to a
// byte. With salt 0x40 and n = 3 the fills are 0x41, 0x42 and 0x43, so deals with different salts
// in one test do not share transport keys.
Dealt deal(const Scalar& secret, std::uint16_t t, std::uint16_t n, std::uint8_t salt) {
  // The shares come from the signing library's test dealer. The second loop pairs key_shares[j]
  // with transport[j], which is party j + 1's key.
  const std::vector<bip340::Bip340KeyShare> key_shares = bip340::testing::deal(secret, t, n);
  std::vector<noise::NoiseKeyPair> transport;
  PartyPubkeyMap map;
  Dealt out;
  for (std::uint16_t j = 1; j <= n; ++j) {
    crypto::ByteArray<32> sk{};
    sk.fill(static_cast<std::uint8_t>(salt + j));
    auto pair = noise::keypair_from_private(sk);
    EXPECT_TRUE(pair.has_value());
    transport.push_back(*pair);
    // The map keys party j to its transport public key. Every share later carries this same full
    // map.
    map.emplace(PartyId::unchecked(j), pair->public_key());
    // A keygen id is the Base58 text of a transport public key, the same form the reshare step
    // builds from refreshed shares.
    out.ids.push_back(crypto::base58_encode(pair->public_key().span()));
  }
  for (std::uint16_t j = 0; j < n; ++j) {
    // Each storable share bundles its key share, its own transport keypair and the shared map,
    // then is encoded to text.
    out.shares.push_back(bip340_share_encode(Bip340StorableSecretShare{key_shares[j], transport[j], map}));
  }
  return out;
}

// ------------------------------------------------------------ fixture

class Bip340Renew : public ::testing::Test {
 protected:
  // One relay is created for the whole suite and shared by every TEST_F in it. It is freed after
  // the last test.
  static void SetUpTestSuite() { relay_ = new LocalRelay(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }

  static LocalRelay* relay_;
  // This runtime is used only for the in-process threshold signing in expect_shares_sign.
  async::Runtime rt_{2};
};

// The out-of-class definition of the static member. It stays null outside the suite's lifetime.
LocalRelay* Bip340Renew::relay_ = nullptr;

// ------------------------------------------------------------ session hasher

// The bytes refresh binds after the driver's n and t: the x-only key, then
// the label, with nothing in between. Pinned against a hasher fed by hand.
TEST_F(Bip340Renew, RefreshBindsCountsThenTheXOnlyKeyThenItsLabel) {
  // Parity false gives a key with an odd y. Any share of the deal carries the same x-only key, so
  // shares[1] serves.
  const Scalar secret = bip340::testing::secret_with_parity(false);
  const auto shares = bip340::testing::deal(secret, 2, 3);
  // These bytes are n = 3 and then t = 2, each as two bytes with the low byte first.
  const std::uint8_t n_t[] = {3, 0, 2, 0};

  // Both hashers start from the same derive_key context, so any difference can only come from the
  // bytes fed in afterwards.
  auto bound = crypto::Blake3::derive_key("VELTO Noise_KK prologue V0");
  bound.update(crypto::ByteSpan(n_t, 4));
  // bip340_refresh_bind continues the hasher after the counts, adding the key and the label.
  bip340_refresh_bind(bound, shares[1]);

  crypto::Bytes expected(n_t, n_t + 4);
  const crypto::Bytes x = unhex(x_only_hex(secret));
  // The 32-byte x-only key comes next, with no length prefix.
  expected.insert(expected.end(), x.begin(), x.end());
  const std::string label = "BIP340 REFRESH";
  // The label follows as its plain characters, with no terminator.
  expected.insert(expected.end(), label.begin(), label.end());
  auto by_hand = crypto::Blake3::derive_key("VELTO Noise_KK prologue V0");
  by_hand.update(expected);
  // Equal digests show that the bind adds exactly the key and the label, with nothing between or
  // after them.
  EXPECT_EQ(bound.finalize(), by_hand.finalize());
}

// ------------------------------------------------------------ the road of a key

// Import (2, 3), refresh, then reshare to (3, 5), for a key of each y parity,
// with and without a chain code.
TEST_F(Bip340Renew, ImportRefreshAndReshareKeepTheKeyForBothParities) {
  struct Case {
    const char* name;
    bool even;
    std::string chain_hex;  // empty: none given, 32 zero bytes expected
  };
  // The chain code of the first case is 62 'a' digits plus "0c", which is 64 hex digits or 32
  // bytes.
  const std::vector<Case> cases = {
      {"odd y, chain code given", false, std::string(62, 'a') + "0c"},
      {"even y, no chain code", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scalar secret = bip340::testing::secret_with_parity(c.even);
    // ASSERT_EQ confirms the requested parity with libsecp256k1 before anything depends on it.
    ASSERT_EQ(even_y(secret), c.even);
    // The chain starts as 32 zero bytes and stays that way when the case gives no chain code.
    crypto::ByteArray<32> chain{};
    if (!c.chain_hex.empty()) {
      const crypto::Bytes b = unhex(c.chain_hex);
      std::copy(b.begin(), b.end(), chain.begin());
    }
    const std::string key_hex = crypto::hex_encode(secret.to_bytes());

    // Import: the importer lists only the others; one recipient lists itself.
    const std::vector<Identity> p = {new_identity(), new_identity(), new_identity()};
    // The importer p[0] lists only p[1] and p[2]. The recipient p[1] also lists its own id and is
    // still accepted. All run at threshold 2 with three parties.
    const auto imported = expect_shares_of(
        run_room(*relay_, {importer_call(p[0], {p[1].id, p[2].id}, 2, key_hex, c.chain_hex),
                           kCalls.import_recipient(p[1], {p[0].id, p[2].id, p[1].id}, 2),
                           kCalls.import_recipient(p[2], {p[0].id, p[1].id}, 2)}),
        secret, 2, 3, chain);
    // Each stage returns on failure, because a failed check may leave the share vector empty.
    if (HasFailure()) return;

    // Refresh: same key and chain code, new secret shares and transport keys.
    std::vector<PartyCall> refreshers;
    // A refresher receives only its share text. Threshold, party count and peers come from the
    // share itself.
    for (const auto& s : imported) refreshers.push_back(kCalls.refresh(bip340_share_encode(s)));
    const auto refreshed = expect_shares_of(run_room(*relay_, refreshers), secret, 2, 3, chain);
    if (HasFailure()) return;
    // Index k holds the same party before and after the refresh, which the party_id check
    // confirms.
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(refreshed[k].key_share.party_id, imported[k].key_share.party_id);
      // The secret share must change while the interpolated secret stays the same.
      EXPECT_FALSE(refreshed[k].key_share.secret_share == imported[k].key_share.secret_share);
      EXPECT_FALSE(refreshed[k].transport_keypair.public_key() == imported[k].transport_keypair.public_key());
      // The refreshed map must point the party's id at its new transport key, not at the old one.
      EXPECT_TRUE(refreshed[k].partyid_pubkey_map.at(imported[k].key_share.party_id) ==
                  refreshed[k].transport_keypair.public_key());
    }
    // Two of the three refreshed shares sign, exactly the threshold.
    expect_shares_sign(rt_, refreshed, 2, secret);

    // Reshare (2, 3) -> (3, 5): the three holders remain, two parties join.
    std::vector<std::string> set;
    // Remaining holders are named by their refreshed transport keys, because the reshare reads
    // those from the shares.
    for (const auto& s : refreshed) set.push_back(crypto::base58_encode(s.transport_keypair.public_key().span()));
    const Identity a = new_identity();
    const Identity b = new_identity();
    set.push_back(a.id);
    set.push_back(b.id);
    std::vector<PartyCall> reshare;
    // Every remaining holder and both newcomers get the same five-id set and the new threshold 3.
    for (const auto& s : refreshed) reshare.push_back(kCalls.reshare_remaining(bip340_share_encode(s), set, 3));
    reshare.push_back(kCalls.reshare_new(a, set, 3));
    reshare.push_back(kCalls.reshare_new(b, set, 3));
    // The chain code is carried unchanged into the newcomers' shares as well.
    const auto reshared = expect_shares_of(run_room(*relay_, reshare), secret, 3, 5, chain);
    if (HasFailure()) return;
    // Three of the five reshared shares sign under the same x-only key.
    expect_shares_sign(rt_, reshared, 3, secret);
  }
}

// A dealt (2, 3) key of which parties 1 and 3 remain, with two new parties:
// the remaining parties weight with their old ids and the result is a
// (2, 4) sharing of the same key.
TEST_F(Bip340Renew, ReshareWithTwoOfThreeRemainingKeepsTheKey) {
  const Scalar secret = bip340::testing::secret_with_parity(false);
  // Salt 0x40 keeps these transport keys apart from the other deals in the suite.
  const Dealt dealt = deal(secret, 2, 3, 0x40);
  const Identity a = new_identity();
  const Identity b = new_identity();
  // dealt.ids[1], party 2, is left out. The remaining parties 1 and 3 join with a and b.
  const std::vector<std::string> set = {dealt.ids[0], dealt.ids[2], a.id, b.id};
  // Holders and newcomers are interleaved in the call list, so completion order is mixed too. The
  // expected chain code is 0x0C followed by 31 zero bytes, as carried in the dealt shares.
  const auto reshared =
      expect_shares_of(run_room(*relay_, {kCalls.reshare_remaining(dealt.shares[0], set, 2), kCalls.reshare_new(a, set, 2),
                                          kCalls.reshare_remaining(dealt.shares[2], set, 2), kCalls.reshare_new(b, set, 2)}),
                       secret, 2, 4, crypto::ByteArray<32>{0x0C});
  if (HasFailure()) return;
  // Any threshold-sized set must sign, and the first two of the four are used.
  expect_shares_sign(rt_, reshared, 2, secret);
}

// ------------------------------------------------------------ faults

TEST_F(Bip340Renew, FaultsFailEveryParty) {
  // The message of the two key-consistency cases.
  const std::string kSync = "Public key and chaincode synchronization failed";
  const Scalar secret = bip340::testing::secret_with_parity(true);
  // Salt 0x10 for the 2-of-3 key and 0x20 for the 1-of-1 key give two disjoint sets of transport
  // keys.
  const Dealt dealt = deal(secret, 2, 3, 0x10);
  // A 1-of-1 key of another party, whose holder joins a reshare of ours.
  const Dealt other = deal(bip340::testing::secret_with_parity(true), 1, 1, 0x20);
  const Identity a = new_identity();
  const Identity b = new_identity();
  // Two holders of our key plus the newcomer a, used where a third party is needed.
  const std::vector<std::string> with_a = {dealt.ids[0], dealt.ids[1], a.id};
  // Holders of two different keys in one reshare.
  const std::vector<std::string> mixed = {dealt.ids[0], dealt.ids[1], other.ids[0]};
  // The private key 1, written as 64 hex digits.
  const std::string key1 = std::string(63, '0') + "1";

  struct Case {
    const char* name;
    std::vector<PartyCall> parties;
    std::vector<std::string> contexts;  // the context every party fails with
  };
  // Each case lists the parties of one room and the context every party must fail with. Only
  // contexts[0] is checked. For "too few remaining", 1 holder is measured against the old
  // threshold 2. A new party with no ids fails on its own missing id, not on the count that
  // refuses an empty remaining-party list.
  const std::vector<Case> cases = {
      {"reshare without a holder of the key",
       {kCalls.reshare_new(a, {a.id, b.id}, 2), kCalls.reshare_new(b, {a.id, b.id}, 2)},
       {kSync}},
      {"holders of two keys",
       {kCalls.reshare_remaining(dealt.shares[0], mixed, 2), kCalls.reshare_remaining(dealt.shares[1], mixed, 2),
        kCalls.reshare_remaining(other.shares[0], mixed, 2)},
       {kSync}},
      {"reshare t' > n'",
       {kCalls.reshare_remaining(dealt.shares[0], with_a, 4), kCalls.reshare_remaining(dealt.shares[1], with_a, 4),
        kCalls.reshare_new(a, with_a, 4)},
       {"Executor Failed: `The threshold Is bigger than the number of parties`"}},
      {"import t > n",
       {importer_call(a, {b.id}, 3, key1, ""), kCalls.import_recipient(b, {a.id}, 3)},
       {"Executor Failed: `The threshold Is bigger than the number of parties`"}},
      {"refresh with a party missing", {kCalls.refresh(dealt.shares[0]), kCalls.refresh(dealt.shares[1])},
       {"Invalid number of parties: expected 3, got 2"}},
      {"reshare: remaining party not listed", {kCalls.reshare_remaining(dealt.shares[0], {dealt.ids[1], dealt.ids[2]}, 2)},
       {"Current party missing in remaining parties, transport key: `" + dealt.ids[0] + "`"}},
      {"reshare: too few remaining", {kCalls.reshare_remaining(dealt.shares[0], {dealt.ids[0], a.id}, 2)},
       {"Insufficient number of remaining parties for reshare: `1`, need at least `2`"}},
      {"reshare remaining: no ids", {kCalls.reshare_remaining(dealt.shares[0], {}, 2)},
       {"invalid number of parties: 0 (must be between 1..=8192)"}},
      {"reshare new: no ids", {kCalls.reshare_new(a, {}, 2)},
       {"Current party missing in remaining parties, transport key: `" + a.id + "`"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // expect_all_failed requires every party in the room to fail with that context, not just one
    // of them.
    expect_all_failed(run_room(*relay_, k.parties), k.contexts[0]);
  }
  // A share that cannot belong to its key is refused when it is read, before
  // any session: -3, no callback.
  const std::vector<ConstStr> with_a_views = cstrs(with_a);
  // Both variants built by inconsistent_bip340_share are tried.
  for (const bool wrong_id : {true, false}) {
    const std::string bad = inconsistent_bip340_share(dealt.shares[0], wrong_id);
    // The expected context is built from the checked decoder's own error. That pins down that
    // refusal happens at read time, without fixing its wording here.
    const auto refused = bip340_share_decode_checked(bad);
    ASSERT_FALSE(refused);
    const std::string context = testing::refusal_texts::kShareErr + refused.error().display();
    // Return code -3 is the share refusal, and no callback may follow it.
    expect_refusals({
        {"refresh", [&](void* ctx) {
           // All other arguments are valid, so the share is the only thing to refuse.
           return velto_bip340_refresh(cstr(bad), &CallbackRecorder::double_cb, ctx,
                                       cstr(testing::refusal_texts::kRoom), cstr(testing::refusal_texts::kHost));
         }, -3, context},
        {"reshare", [&](void* ctx) {
           // The view vector outlives the lambdas, so the array passed in stays valid during the
           // call.
           return velto_bip340_reshare_remaining_party(2, cstr(bad), ConstStrArray{with_a_views.data(), with_a_views.size()},
                                                       cstr(testing::refusal_texts::kRoom),
                                                       cstr(testing::refusal_texts::kHost),
                                                       &CallbackRecorder::double_cb, ctx);
         }, -3, context},
    });
  }
}

// The decimal byte list of a key's x coordinate, as a malformed-key error
// prints it.
std::string byte_list(const Scalar& secret) {
  // Decimal bytes joined by ", ", for example bytes 1 and 2 give "[1, 2]".
  std::string out = "[";
  for (const std::uint8_t v : unhex(x_only_hex(secret))) out += std::to_string(v) + ", ";
  // x_only_hex always yields 32 bytes, so there is always a trailing ", " to cut.
  return out.substr(0, out.size() - 2) + "]";
}

// Two importers of different keys: the group key matches neither, so both
// importers fail their point check and the recipient, which took whichever
// broadcast came first, its x-coordinate check.
TEST_F(Bip340Renew, TwoImportersFailEveryParty) {
  const Identity a = new_identity();
  const Identity b = new_identity();
  const Identity c = new_identity();
  const std::vector<std::string> set = {a.id, b.id, c.id};
  // Both importers claim the same room with different keys, 1 and 2, and c is the only recipient.
  const auto done = run_room(*relay_, {importer_call(a, set, 2, std::string(63, '0') + "1", ""),
                                       importer_call(b, set, 2, std::string(63, '0') + "2", ""),
                                       kCalls.import_recipient(c, set, 2)});
  expect_all_failed(done);
  ASSERT_EQ(done.size(), 3u);
  const std::string not_same =
      kExecutorError +
      "Executor Failed: `Refresh is not of same secret, an outcome of a potentially compromised device in the group`";
  // Results follow call order, so done[0] and done[1] are the importers a and b.
  EXPECT_EQ(done[0].result.message, not_same);
  EXPECT_EQ(done[1].result.message, not_same);
  auto malformed = [](const Scalar& k) {
    return kExecutorError + "Executor Failed: `Malformed Public Key `" + byte_list(k) + "``";
  };
  // Which importer's broadcast reached c first is not fixed, so c's malformed-key text may name
  // either key.
  EXPECT_THAT(done[2].result.message,
              ::testing::AnyOf(malformed(Scalar::one()), malformed(Scalar::from_u64(2))));
}

// Zero and the group order pass the function (64 hex digits) and are refused
// by the importer before it sends anything.
TEST_F(Bip340Renew, AnUnusableKeyFailsTheImporterBeforeItSends) {
  // The secp256k1 group order, as 64 hex digits.
  const std::string order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  // Both values have the right length but are not in 1..n−1.
  for (const std::string& key : {std::string(64, '0'), order}) {
    SCOPED_TRACE(key);
    const Identity alone = new_identity();
    // A lone importer at threshold 1 with no other parties: failing alone shows the refusal comes
    // before anything is sent.
    expect_all_failed(run_room(*relay_, {importer_call(alone, {}, 1, key, "")}),
                      "Received an error from new_full_private_key");
  }
}

// A recipient reads the first broadcast as two 32-byte fields: one of 63
// bytes ends the handler with "Out of bounds" before its key generation. The
// other party plays an importer by hand: the joint tag, its new transport
// key (so that the recipient's collector completes), the short broadcast.
TEST(Bip340RenewHandlers, ARecipientRefusesAShortBroadcast) {
  // A plain TEST has no fixture, so it builds its own runtime.
  async::Runtime rt{2};
  using velto::testing::pid;
  using Outcome = std::optional<std::string>;
  // Two parties run one session: party 2 is a real recipient at threshold 2, and party 1 is the
  // hand-played importer.
  const auto outcomes = velto::testing::run_session<Outcome>(
      rt, {pid(1), pid(2)}, [](PartyId me, ProtocolExecutor root) -> boost::asio::awaitable<Outcome> {
        if (me == pid(2)) {
          // "a share" would mark an unexpected success, and the recipient's error text is returned
          // otherwise.
          auto renewed = co_await renewal::import_recipient<Bip340Renewal>(std::move(root), 2);
          co_return renewed ? std::string("a share") : renewed.error().display();
        }
        // Party 1 derives the joint executor that the key and broadcast children hang from.
        auto joint = co_await generate_uc_tag(std::move(root));
        if (!joint) co_return joint.error()->display();
        crypto::ByteArray<32> sk{};
        // Any valid private key works here. Only its public key is sent.
        sk.fill(0x55);
        const auto transport = noise::keypair_from_private(sk);
        if (!transport) co_return std::string("no transport key");
        ProtocolExecutor keys = joint->child(kBip340CollectorLabel);
        // Sending a transport key lets the recipient's collector complete, so it goes on to read
        // the broadcast.
        if (!keys.send_to_all(transport->public_key())) co_return std::string("key not sent");
        ProtocolExecutor broadcast = joint->child(kBip340ImportBroadcastLabel);
        // 63 zero bytes, one short of the 64 needed for the two 32-byte fields.
        if (!broadcast.send_to_all(crypto::ByteArray<63>{})) co_return std::string("broadcast not sent");
        co_return std::nullopt;
      });
  ASSERT_EQ(outcomes.size(), 2u);
  // The hand-played side sends everything and ends without error.
  EXPECT_EQ(outcomes[0].result, std::nullopt);
  // The recipient reports the bounds failure as an executor failure.
  EXPECT_EQ(outcomes[1].result, std::optional<std::string>("Executor Failed: `Out of bounds`"));
}

// ------------------------------------------------------------ versions

TEST_F(Bip340Renew, PeersFromVersion110AreServedAndOlderOnesRefused) {
  // key_of decodes a keygen id to its 32-byte key, or gives zeros if the text does not decode to
  // 32 bytes.
  auto key_of = [](const Identity& id) {
    auto raw = crypto::base58_decode(id.id);
    crypto::ByteArray<32> k{};
    if (raw && raw->size() == 32) std::copy(raw->begin(), raw->end(), k.begin());
    return k;
  };
  struct Case {
    const char* name;
    std::uint8_t code;
    bool served;
  };
  // Each code is announced by the peer. Only code 3 is expected to be refused.
  const std::vector<Case> cases = {
      {"v1.0.3", 3, false}, {"v1.1.0", 4, true}, {"v1.2.0", 5, true}, {"v1.3.0", 6, true}, {"v1.4.0", 7, true},
  };
  const Scalar secret = bip340::testing::secret_with_parity(false);
  const std::string key_hex = crypto::hex_encode(secret.to_bytes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Identity a = new_identity();
    const Identity b = new_identity();
    // b announces the case's code for the scope of peer, and a reacts to it.
    testing::ScopedAnnouncedVersion peer(key_of(b), c.code);
    // One importer and one recipient at threshold 2 of 2.
    const auto done = run_room(*relay_, {importer_call(a, {b.id}, 2, key_hex, ""), kCalls.import_recipient(b, {a.id}, 2)});
    if (c.served) {
      // No chain code was given, so 32 zero bytes are expected.
      expect_shares_of(done, secret, 2, 2, crypto::ByteArray<32>{});
    } else {
      // Both parties must fail, naming the peer's version.
      expect_all_failed(done, "Another party uses a deprecated version: v1.0.3");
    }
  }
}

// ------------------------------------------------------------ refusals

// Each function's arguments in their check order: every case holds a fault
// in the argument checked first and in a later one.
TEST_F(Bip340Renew, ArgumentRefusals) {
  const Identity me = new_identity();
  const Dealt dealt = deal(bip340::testing::secret_with_parity(true), 2, 3, 0x30);
  const std::string& share = dealt.shares[0];
  // A valid id and an empty one. The empty text decodes to 0 bytes and produces kIdErr.
  const std::vector<std::string> bad_ids_texts = {me.id, ""};
  const auto bad_ids_views = cstrs(bad_ids_texts);
  const ConstStrArray bad_ids{bad_ids_views.data(), bad_ids_views.size()};
  // A null, empty id list lets the importer pass the id check with no others.
  const ConstStrArray no_ids{nullptr, 0};
  // Three characters: an odd number of hex digits for a room, and the wrong length for a keygen
  // secret.
  const std::string odd = "abc";
  const std::string key63(63, '1');
  const std::string key64(64, '1');
  const std::string chain63(63, '2');
  // This host fails the URI check, which every function makes before any other check.
  const std::string bad_host = "relay.example/x";
  const std::string kIdErr = kKeygenIdErr + "Invalid key length, expected 32 bytes, found: 0";
  const std::string kKeyErr =
      "Error Kind: Invalid private key: must be a hex string of length exactly 64, Context: Invalid Hex length, "
      "expected 64 hex chars, found: 63";
  const auto dbl = &CallbackRecorder::double_cb;
  const std::string kChainErr63 =
      "Error Kind: Invalid chaincode: must be either an empty string(no chaincode) or a hex string of length exactly "
      "64, Context: Invalid Hex length, expected 64 hex chars, found: 63";
  // Codes seen: host −2, room −1, count −6, share −3, keygen secret −9, ids −10, key −15, chain
  // code −20, null callback −253. Refresh takes no threshold, so it goes host, room, share.
  expect_refusals({
      {"refresh: bad host before a bad room",
       [&](void* ctx) { return velto_bip340_refresh(cstr("zz"), dbl, ctx, cstr(odd), cstr(bad_host)); }, -2,
       kHostErr + "invalid uri character"},
      {"refresh: bad room before a bad share",
       [&](void* ctx) { return velto_bip340_refresh(cstr("zz"), dbl, ctx, cstr(odd), cstr(kHost)); }, -1,
       kRoomErr + "Odd number of digits"},
      {"refresh: bad share",
       [&](void* ctx) { return velto_bip340_refresh(cstr("zz"), dbl, ctx, cstr(kRoom), cstr(kHost)); }, -3,
       kShareErr + "Invalid hex encoding"},
      {"refresh: null callback",
       [&](void*) { return velto_bip340_refresh(cstr(share), nullptr, nullptr, cstr(kRoom), cstr(kHost)); }, -253,
       kNullCallback},
      {"reshare new: bad host before a bad room",
       [&](void* ctx) {
         return velto_bip340_reshare_new_party(0, cstr(odd), bad_ids, cstr(odd), cstr(bad_host), dbl, ctx);
       },
       -2, kHostErr + "invalid uri character"},
      {"reshare new: bad room before threshold 0",
       [&](void* ctx) { return velto_bip340_reshare_new_party(0, cstr(odd), bad_ids, cstr(odd), cstr(kHost), dbl, ctx); },
       -1, kRoomErr + "Odd number of digits"},
      {"reshare new: threshold 8193 before a bad secret",
       [&](void* ctx) {
         // 8193 is one above the allowed 1..=8192.
         return velto_bip340_reshare_new_party(8193, cstr(odd), bad_ids, cstr(kRoom), cstr(kHost), dbl, ctx);
       },
       -6, kCountErr + "8193 (must be between 1..=8192)"},
      {"reshare new: bad secret before bad ids",
       [&](void* ctx) { return velto_bip340_reshare_new_party(2, cstr(odd), bad_ids, cstr(kRoom), cstr(kHost), dbl, ctx); },
       -9, kKeypairErr + "Invalid keypair length, expected 64 hex chars, found: 3"},
      {"reshare new: bad ids",
       [&](void* ctx) {
         return velto_bip340_reshare_new_party(2, cstr(me.secret), bad_ids, cstr(kRoom), cstr(kHost), dbl, ctx);
       },
       -10, kIdErr},
      {"reshare remaining: bad host before a bad room",
       [&](void* ctx) {
         return velto_bip340_reshare_remaining_party(0, cstr("zz"), bad_ids, cstr(odd), cstr(bad_host), dbl, ctx);
       },
       -2, kHostErr + "invalid uri character"},
      {"reshare remaining: bad room before threshold 0",
       [&](void* ctx) {
         return velto_bip340_reshare_remaining_party(0, cstr("zz"), bad_ids, cstr(odd), cstr(kHost), dbl, ctx);
       },
       -1, kRoomErr + "Odd number of digits"},
      {"reshare remaining: threshold 0 before a bad share",
       [&](void* ctx) {
         return velto_bip340_reshare_remaining_party(0, cstr("zz"), bad_ids, cstr(kRoom), cstr(kHost), dbl, ctx);
       },
       -6, kCountErr + "0 (must be between 1..=8192)"},
      {"reshare remaining: bad share before bad ids",
       [&](void* ctx) {
         // "zz" has an even length but is not hex, so the share fails decoding and the bad ids are
         // never reached.
         return velto_bip340_reshare_remaining_party(2, cstr("zz"), bad_ids, cstr(kRoom), cstr(kHost), dbl, ctx);
       },
       -3, kShareErr + "Invalid hex encoding"},
      {"reshare remaining: bad ids",
       [&](void* ctx) {
         // A valid dealt share lets the check reach the ids.
         return velto_bip340_reshare_remaining_party(2, cstr(share), bad_ids, cstr(kRoom), cstr(kHost), dbl, ctx);
       },
       -10, kIdErr},
      {"recipient: bad host before a bad room",
       [&](void* ctx) {
         return velto_bip340_import_private_key_recipient(0, cstr(odd), bad_ids, cstr(odd), cstr(bad_host), dbl, ctx);
       },
       -2, kHostErr + "invalid uri character"},
      {"recipient: bad room before threshold 0",
       [&](void* ctx) {
         return velto_bip340_import_private_key_recipient(0, cstr(odd), bad_ids, cstr(odd), cstr(kHost), dbl, ctx);
       },
       -1, kRoomErr + "Odd number of digits"},
      {"recipient: threshold 0 before a bad secret",
       [&](void* ctx) {
         return velto_bip340_import_private_key_recipient(0, cstr(odd), bad_ids, cstr(kRoom), cstr(kHost), dbl, ctx);
       },
       -6, kCountErr + "0 (must be between 1..=8192)"},
      {"recipient: bad secret before bad ids",
       [&](void* ctx) {
         return velto_bip340_import_private_key_recipient(2, cstr(odd), bad_ids, cstr(kRoom), cstr(kHost), dbl, ctx);
       },
       -9, kKeypairErr + "Invalid keypair length, expected 64 hex chars, found: 3"},
      {"recipient: bad ids",
       [&](void* ctx) {
         return velto_bip340_import_private_key_recipient(2, cstr(me.secret), bad_ids, cstr(kRoom), cstr(kHost), dbl,
                                                          ctx);
       },
       -10, kIdErr},
      {"importer: bad host before a bad room",
       [&](void* ctx) {
         return velto_bip340_import_private_key_importer(0, cstr(key63), cstr(odd), cstr(odd), cstr(bad_host), bad_ids,
                                                         cstr(chain63), dbl, ctx);
       },
       -2, kHostErr + "invalid uri character"},
      {"importer: bad room before threshold 0",
       [&](void* ctx) {
         return velto_bip340_import_private_key_importer(0, cstr(key63), cstr(odd), cstr(odd), cstr(kHost), bad_ids,
                                                         cstr(chain63), dbl, ctx);
       },
       -1, kRoomErr + "Odd number of digits"},
      {"importer: threshold 0 before a bad secret",
       [&](void* ctx) {
         return velto_bip340_import_private_key_importer(0, cstr(key63), cstr(odd), cstr(kRoom), cstr(kHost), bad_ids,
                                                         cstr(chain63), dbl, ctx);
       },
       -6, kCountErr + "0 (must be between 1..=8192)"},
      {"importer: bad secret before bad ids",
       [&](void* ctx) {
         return velto_bip340_import_private_key_importer(2, cstr(key63), cstr(odd), cstr(kRoom), cstr(kHost), bad_ids,
                                                         cstr(chain63), dbl, ctx);
       },
       -9, kKeypairErr + "Invalid keypair length, expected 64 hex chars, found: 3"},
      {"importer: bad ids before a bad key",
       [&](void* ctx) {
         // With a valid secret, the bad ids are refused before the 63-digit key is looked at.
         return velto_bip340_import_private_key_importer(2, cstr(key63), cstr(me.secret), cstr(kRoom), cstr(kHost),
                                                         bad_ids, cstr(chain63), dbl, ctx);
       },
       -10, kIdErr},
      {"importer: 63-digit key before a bad chain code",
       [&](void* ctx) {
         // The empty id list passes, so the 63-digit key fails with −15 before the chain code is
         // read.
         return velto_bip340_import_private_key_importer(2, cstr(key63), cstr(me.secret), cstr(kRoom), cstr(kHost),
                                                         no_ids, cstr(chain63), dbl, ctx);
       },
       -15, kKeyErr},
      {"importer: 63-digit chain code",
       [&](void* ctx) {
         // A key of 64 digits passes its length check, leaving the 63-digit chain code to fail
         // with −20.
         return velto_bip340_import_private_key_importer(2, cstr(key64), cstr(me.secret), cstr(kRoom), cstr(kHost),
                                                         no_ids, cstr(chain63), dbl, ctx);
       },
       -20, kChainErr63},
      {"importer: null callback",
       [&](void*) {
         // An empty chain code means none, so every argument but the callback is valid.
         return velto_bip340_import_private_key_importer(2, cstr(key64), cstr(me.secret), cstr(kRoom), cstr(kHost),
                                                         no_ids, cstr(""), nullptr, nullptr);
       },
       -253, kNullCallback},
  });
}

}  // namespace bip340_renew_test
}  // namespace velto::executor
