// The BIP340 key generation, signing and export driven exactly as a C caller
// drives them: every party is a call in this process with its own keygen
// identity and callback recorder, all meeting in rooms of the local relay on
// loopback. Signatures are checked with libsecp256k1's BIP340 verifier under
// a key derived independently of the library: BIP32 public derivation with
// OpenSSL's HMAC-SHA512 and libsecp256k1's point tweak, the tweak with
// libsecp256k1's x-only tweak-add.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "executor/bindings/velto.h"
#include "executor/records/bip340_share.hpp"
#include "executor/lib/version.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/local_relay.hpp"
#include "executor/tests/announce_seam.hpp"
#include "executor/tests/bip340_shares.hpp"
#include "executor/tests/lifecycle_calls.hpp"
#include "executor/tests/message_limit_seam.hpp"
#include "executor/tests/party_checks.hpp"
#include "executor/tests/relay_key_suite.hpp"
#include "executor/tests/refusals.hpp"

namespace velto::executor {
namespace bip340_ops_test {

using testing::CallbackRecorder;
using testing::Completion;
using testing::cstr;
using testing::expect_all_failed;
using testing::expect_all_succeeded;
using testing::expect_refusals;
using testing::Identity;
using testing::kExecutorError;
using testing::LocalRelay;
using testing::message_hex;
using testing::new_identity;
using testing::PartyCall;
using testing::run_room;
using testing::run_rooms;
using testing::take;
using testing::Texts;
using testing::decode_bip340_share;
using testing::inconsistent_bip340_share;
using testing::unhex;
using testing::wait_one;
using namespace testing::refusal_texts;

using Path = std::vector<std::uint32_t>;

// The group order n, big-endian.
const std::string kOrderHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// Failure text expected both when a tweak is at or above the group order n and when it sends the
// tweaked key to the identity point.
const std::string kInvalidTweak =
    "The tweak is invalid(either bigger than order or makes the public key the identity point(invalid))";

// ------------------------------------------------------------ parties

constexpr const testing::LifecycleCalls& kCalls = testing::kBip340Calls;

// Builds one party's signing call. The share, message, path and tweak are captured by value, so
// the closure keeps its own copies after the Case that supplied them is gone. run_room(s) later
// supplies the room, the host and the recorder, and the result comes back through the single-value
// callback.
PartyCall sign_call(const std::string& share, const std::string& message_hex, Path path, std::string tweak_hex) {
  return [share, message_hex, path, tweak_hex](const std::string& room, const std::string& host,
                                               CallbackRecorder* rec) {
    // The path goes out as a pointer and count into the closure's own vector. An empty path
    // becomes a zero count, which the library reads as "no derivation".
    return velto_bip340_sign(cstr(share), cstr(message_hex), &CallbackRecorder::single_cb, cstr(room), cstr(host),
                             U32Array{path.data(), path.size()}, cstr(tweak_hex), rec);
  };
}

// ------------------------------------------------------------ independent checks

const secp256k1_context* oracle() {
  // Created on first use, then shared by every independent check in this file and never destroyed.
  // The checks only parse, serialize, tweak and verify, so no signing context is requested.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

secp256k1_pubkey parse_point(const crypto::ByteArray<33>& compressed) {
  secp256k1_pubkey p;
  // EXPECT rather than ASSERT: a bad encoding is recorded as a test failure, and the helper still
  // returns so the caller keeps going.
  EXPECT_EQ(secp256k1_ec_pubkey_parse(oracle(), &p, compressed.data(), compressed.size()), 1);
  return p;
}

crypto::ByteArray<33> serialize_point(const secp256k1_pubkey& p) {
  crypto::ByteArray<33> out{};
  std::size_t len = out.size();
  // len starts at the buffer size because the API reads it as the room available and writes back
  // the bytes used (33 for compressed).
  EXPECT_EQ(secp256k1_ec_pubkey_serialize(oracle(), out.data(), &len, &p, SECP256K1_EC_COMPRESSED), 1);
  return out;
}

// The x-only key (32 bytes) of the group key `key` with chain code `chain`,
// moved along `path` by BIP32 public derivation and then, when given,
// tweaked as BIP340 tweaks a key.
crypto::ByteArray<32> expected_x_only(const crypto::ByteArray<33>& key, const crypto::ByteArray<32>& chain,
                                      const Path& path, const std::optional<crypto::ByteArray<32>>& tweak) {
  secp256k1_pubkey point = parse_point(key);
  crypto::ByteArray<32> code = chain;
  for (const std::uint32_t index : path) {
    std::array<std::uint8_t, 37> data{};
    const auto compressed = serialize_point(point);
    std::copy(compressed.begin(), compressed.end(), data.begin());
    // Big-endian split of the index. For example, index 44 gives the bytes 00 00 00 2c.
    data[33] = static_cast<std::uint8_t>(index >> 24);
    data[34] = static_cast<std::uint8_t>(index >> 16);
    data[35] = static_cast<std::uint8_t>(index >> 8);
    data[36] = static_cast<std::uint8_t>(index);
    std::array<std::uint8_t, 64> i{};
    unsigned int len = 0;
    EXPECT_NE(HMAC(EVP_sha512(), code.data(), static_cast<int>(code.size()), data.data(), data.size(), i.data(), &len),
              nullptr);
    // Fails if IL is not below n or the sum is the point at infinity. That case is recorded and
    // not handled.
    EXPECT_EQ(secp256k1_ec_pubkey_tweak_add(oracle(), &point, i.data()), 1);
    std::copy(i.begin() + 32, i.end(), code.begin());
  }
  secp256k1_xonly_pubkey x_only;
  // Drops the y parity, since a BIP340 key is only the x coordinate.
  EXPECT_EQ(secp256k1_xonly_pubkey_from_pubkey(oracle(), &x_only, nullptr, &point), 1);
  if (tweak) {
    secp256k1_pubkey tweaked;
    // x-only tweak-add first lifts the key to its even-y point P_e, then returns P_e + t·G as a
    // full point. Converting that point back to x-only again drops its parity, exactly as a BIP340
    // tweak does.
    EXPECT_EQ(secp256k1_xonly_pubkey_tweak_add(oracle(), &tweaked, &x_only, tweak->data()), 1);
    EXPECT_EQ(secp256k1_xonly_pubkey_from_pubkey(oracle(), &x_only, nullptr, &tweaked), 1);
  }
  crypto::ByteArray<32> out{};
  EXPECT_EQ(secp256k1_xonly_pubkey_serialize(oracle(), out.data(), &x_only), 1);
  return out;
}

// The signature text is 128 lowercase hex digits of a BIP340 signature of
// the message under the x-only key (libsecp256k1).
void expect_verifies(const std::string& signature_hex, const std::string& message_hex,
                     const crypto::ByteArray<32>& x_only) {
  // ASSERT so that an odd or wrong length stops the check before unhex and verify read 64 bytes
  // that aren't there.
  ASSERT_EQ(signature_hex.size(), 128u);
  EXPECT_EQ(signature_hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  const crypto::Bytes sig = unhex(signature_hex);
  const crypto::Bytes msg = unhex(message_hex);
  secp256k1_xonly_pubkey key;
  ASSERT_EQ(secp256k1_xonly_pubkey_parse(oracle(), &key, x_only.data()), 1);
  // BIP340 verification takes any message length, so the empty and 1000-byte cases verify the same
  // way as 32-byte ones.
  EXPECT_EQ(secp256k1_schnorrsig_verify(oracle(), sig.data(), msg.data(), msg.size(), &key), 1)
      << "signature " << signature_hex << " key " << crypto::hex_encode(x_only);
}

// Turns an identity's base58 id into its 32-byte public key. Any id that doesn't decode to exactly
// 32 bytes leaves the array zero-filled.
crypto::ByteArray<32> key_of(const Identity& id) {
  auto raw = crypto::base58_decode(id.id);
  crypto::ByteArray<32> k{};
  if (raw && raw->size() == 32) std::copy(raw->begin(), raw->end(), k.begin());
  return k;
}

// A random secret whose public key has the asked y parity.
crypto::Scalar secret_with_parity(bool even_y) {
  crypto::OsRng rng;
  // Rejection sampling: roughly half of random scalars give the asked parity, so about two draws
  // are expected.
  for (;;) {
    crypto::Scalar s = crypto::Scalar::random(rng);
    if (crypto::Point::base_mul(s).has_even_y() == even_y) return s;
  }
}

// ------------------------------------------------------------ fixture

// One relay and one (2, 3) key from a key generation for the whole suite,
// and two keys of known secret and known y parity put into copies of its
// shares (same parties, ids and transport keys, a 2-of-3 Shamir sharing of
// the known secret).
class Bip340Ops : public testing::RelayKeySuite<&testing::kBip340Calls> {
 protected:
  // A known secret together with its three encoded shares, kept in the same order as keygen_. The
  // secret is kept so that tests can build tweaks from it.
  struct KnownKey {
    crypto::Scalar secret;
    std::vector<std::string> shares;
  };

  static void SetUpTestSuite() {
    RelayKeySuite::SetUpTestSuite();
    // Without a generated key there are no shares to copy, so the known keys are left empty.
    if (!key_ready()) return;
    even_ = known_key(true);
    odd_ = known_key(false);
  }

  // Shamir 2-of-3 with the line f(x) = secret + slope·x; each party's share is f at its own party
  // id. Example: secret 5, slope 3 and ids 1, 2, 3 give 8, 11, 14. Parties 1 and 3 then recover 8
  // − (14 − 8)/2 = 5. The chain code, ids and transport keys stay as keygen produced them; only
  // the secret share and the public key are replaced.
  static KnownKey known_key(bool even_y) {
    crypto::OsRng rng;
    KnownKey k{secret_with_parity(even_y), {}};
    const crypto::Scalar slope = crypto::Scalar::random(rng);
    const crypto::Point key = crypto::Point::base_mul(k.secret);
    for (std::size_t i = 0; i < 3; ++i) {
      // The party id comes from the decoded share itself, so the sharing works for whatever ids
      // keygen assigned.
      auto s = decode_bip340_share(*keygen_[i].second);
      const auto id = crypto::Scalar::from_u64(s.key_share.party_id.value());
      s.key_share.secret_share = k.secret + slope * id;
      s.key_share.public_key = key;
      k.shares.push_back(bip340_share_encode(s));
    }
    return k;
  }

  static inline KnownKey even_;
  static inline KnownKey odd_;
};

// ------------------------------------------------------------ key generation

TEST_F(Bip340Ops, KeygenGivesTheXOnlyKeyAndSharesOfIt) {
  // Collects each party's own id so that the three can be checked to be distinct.
  std::set<std::uint16_t> own_ids;
  for (std::size_t i = 0; i < keygen_.size(); ++i) {
    SCOPED_TRACE(i);
    // Every party's keygen result text must equal the suite's group key.
    EXPECT_EQ(*keygen_[i].first, group_key());
    const auto s = decode_bip340_share(share(i));
    // The group key is only the x coordinate of the share's public key, hex-encoded.
    EXPECT_EQ(crypto::hex_encode(s.key_share.public_key.x_bytes()), group_key());
    EXPECT_EQ(s.key_share.threshold, 2);
    EXPECT_EQ(s.key_share.num_parties, 3);
    EXPECT_EQ(s.partyid_pubkey_map.size(), 3u);
    // The id map entry for this party's own id must be the public key of the identity that ran it.
    EXPECT_EQ(s.partyid_pubkey_map.at(s.key_share.party_id).bytes(), key_of(ids_[i]));
    // All shares must carry one common chain code, otherwise derivation would differ between
    // signers.
    EXPECT_EQ(s.key_share.chain_code, decode_bip340_share(share(0)).key_share.chain_code);
    own_ids.insert(s.key_share.party_id.value());
  }
  EXPECT_EQ(own_ids.size(), 3u);
  // 32 bytes as lowercase hex gives exactly 64 characters.
  ASSERT_EQ(group_key().size(), 64u);
  EXPECT_EQ(group_key().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// ------------------------------------------------------------ signing

TEST_F(Bip340Ops, SignaturesVerifyUnderTheDerivedTweakedKeyForBothParities) {
  crypto::OsRng rng;
  // Random scalars are below n, so these tweaks are valid except with negligible probability.
  const std::string random_tweak = crypto::hex_encode(crypto::Scalar::random(rng).to_bytes());
  const std::string other_tweak = crypto::hex_encode(crypto::Scalar::random(rng).to_bytes());
  struct Case {
    const char* name;
    std::vector<std::string> shares;
    std::size_t message_size;
    Path path;
    std::string tweak;
  };
  // Covers both y parities of the known keys, two-of-three and all-three signer sets, message
  // sizes from 0 to 1000, paths, and tweaks. A zero tweak leaves the x-only key as it is but still
  // goes through the tweak step.
  const std::vector<Case> cases = {
      {"generated key, plain", {share(0), share(1)}, 32, {}, ""},
      {"generated key, all parties, path and tweak", {share(0), share(1), share(2)}, 100, {44, 0}, random_tweak},
      {"even key, empty message", {even_.shares[0], even_.shares[2]}, 0, {}, ""},
      {"odd key, long message", {odd_.shares[1], odd_.shares[2]}, 1000, {}, ""},
      {"even key, path", {even_.shares[0], even_.shares[1]}, 32, {0, 7}, ""},
      {"odd key, path", {odd_.shares[0], odd_.shares[1]}, 32, {3}, ""},
      {"even key, tweak", {even_.shares[1], even_.shares[2]}, 0, {}, random_tweak},
      {"odd key, tweak", {odd_.shares[0], odd_.shares[2]}, 32, {}, other_tweak},
      {"odd key, zero tweak", {odd_.shares[0], odd_.shares[1]}, 5, {}, std::string(64, '0')},
      {"odd key, path and tweak", {odd_.shares[1], odd_.shares[2]}, 1000, {1, 2, 3}, random_tweak},
  };
  // One room per case, all run together by run_rooms; results come back in case order.
  std::vector<std::vector<PartyCall>> rooms;
  std::vector<std::string> messages;
  for (const Case& c : cases) {
    // The second argument is the case index (the room count before this room is pushed), so each
    // case is handed its own fill value.
    messages.push_back(message_hex(c.message_size, static_cast<std::uint8_t>(rooms.size())));
    std::vector<PartyCall> calls;
    for (const auto& s : c.shares) calls.push_back(sign_call(s, messages.back(), c.path, c.tweak));
    rooms.push_back(std::move(calls));
  }
  const auto all = run_rooms(*relay_, rooms);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    expect_all_succeeded(all[k]);
    // Continues to the next case after a failed room, because a failed party has no signature to
    // read.
    if (HasFailure()) continue;
    // Every signer must return the same signature text.
    for (const auto& done : all[k]) EXPECT_EQ(*done.first, *all[k][0].first);
    // The expected key uses the first share's public key and chain code. For the known keys these
    // are secret·G and the copied keygen chain code.
    const auto s = decode_bip340_share(c.shares[0]);
    std::optional<crypto::ByteArray<32>> tweak;
    // An empty tweak text means no tweak, the same convention the library's tweak error text
    // states.
    if (!c.tweak.empty()) {
      tweak.emplace();
      const crypto::Bytes t = unhex(c.tweak);
      std::copy(t.begin(), t.end(), tweak->begin());
    }
    // The key is derived independently of the library, so a derivation or tweak error in the
    // signer would show up as a failed verification.
    const auto key = expected_x_only(s.key_share.public_key.to_compressed(), s.key_share.chain_code, c.path, tweak);
    expect_verifies(*all[k][0].first, messages[k], key);
  }
}

// Each case is one room in which every party must fail with the given text.
TEST_F(Bip340Ops, FaultsFailEveryParty) {
  const std::string m = message_hex(32, 9);
  const Identity stranger = new_identity();
  const Identity a = new_identity();
  const Identity b = new_identity();
  // A tweak t with t·G = −P_e: for an odd key P_e = −P, so t is the secret.
  const std::string to_identity_odd = crypto::hex_encode(odd_.secret.to_bytes());
  // For an even key P_e = P, so the tweak that gives P_e + t·G = O is t = −secret.
  const std::string to_identity_even = crypto::hex_encode((-even_.secret).to_bytes());
  struct Case {
    const char* name;
    std::vector<PartyCall> parties;
    std::string context;
  };
  // keygen with t = 3 above n = 2; a tweak equal to the order; a hardened index 2^31, which public
  // derivation can't take; and export receivers. "Outside the session" uses ids_[1], who holds
  // share(1) but is not among the parties of shares 0 and 2.
  const std::vector<Case> cases = {
      {"keygen t > n", {kCalls.keygen(a, {b.id}, 2, 3), kCalls.keygen(b, {a.id}, 2, 3)},
       "Executor Failed: `The threshold Is bigger than the number of parties`"},
      {"tweak n", {sign_call(share(0), m, {}, kOrderHex), sign_call(share(2), m, {}, kOrderHex)}, kInvalidTweak},
      {"tweak to the identity, odd key",
       {sign_call(odd_.shares[0], m, {}, to_identity_odd), sign_call(odd_.shares[1], m, {}, to_identity_odd)},
       kInvalidTweak},
      {"tweak to the identity, even key",
       {sign_call(even_.shares[1], m, {}, to_identity_even), sign_call(even_.shares[2], m, {}, to_identity_even)},
       kInvalidTweak},
      {"hardened index", {sign_call(share(0), m, {1, 2147483648u}, "")},
       "The derivation path contains an invalid derivation: `1/2147483648`"},
      {"export to a key outside the share", {kCalls.export_key(share(0), stranger.id)},
       "The provided public key(`" + stranger.id + "`) doesn't exist in the party list"},
      {"export to a holder outside the session", {kCalls.export_key(share(0), ids_[1].id), kCalls.export_key(share(2), ids_[1].id)},
       "The provided public key(`" + ids_[1].id + "`) doesn't exist in the party list"},
      // Too few parties as well: the party count is checked first.
      {"export to a holder outside a session below the threshold", {kCalls.export_key(share(0), ids_[1].id)},
       "Executor Failed: `Expected 2 participants, but received 1`"},
  };
  // Each case's party list becomes its own room.
  std::vector<std::vector<PartyCall>> rooms;
  for (const Case& c : cases) rooms.push_back(c.parties);
  const auto all = run_rooms(*relay_, rooms);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    expect_all_failed(all[k], cases[k].context);
  }
  // A share that cannot belong to its key is refused when it is read, before
  // any session: -3, no callback.
  for (const bool wrong_id : {true, false}) {
    const std::string bad = inconsistent_bip340_share(share(0), wrong_id);
    // The expected text is built from the library's own checked decode, so the test doesn't depend
    // on the exact wording of the inconsistency.
    const auto refused = bip340_share_decode_checked(bad);
    ASSERT_FALSE(refused);
    const std::string context = kShareErr + refused.error().display();
    expect_refusals({
        {"sign", [&](void* ctx) {
           // Room, host, message and path are valid and the tweak is empty, so only the share can
           // be the cause of the refusal.
           return velto_bip340_sign(cstr(bad), cstr(m), &CallbackRecorder::single_cb, cstr(kRoom), cstr(kHost),
                                    U32Array{nullptr, 0}, cstr(""), ctx);
         }, -3, context},
        {"export", [&](void* ctx) {
           return velto_bip340_export_full_private_key(cstr(bad), cstr(ids_[0].id), cstr(kRoom), cstr(kHost),
                                                       &CallbackRecorder::single_cb, ctx);
         }, -3, context},
    });
  }
}

TEST_F(Bip340Ops, PartiesThatDisagreeOnWhatTheySignFailAtTheHandshake) {
  // Set for this test because in each room one party waits for a handshake reply that never
  // arrives.
  const testing::ScopedMessageLimit message_limit(testing::kWaitedOutMessageLimit);
  const std::string m = message_hex(32, 1);
  const std::string tweak(64, '1');
  // The rooms differ only in the message, the tweak and the path respectively; each of these alone
  // must make the two parties' prologues differ.
  const std::vector<std::vector<PartyCall>> rooms = {
      {sign_call(share(0), m, {}, ""), sign_call(share(1), message_hex(32, 2), {}, "")},
      {sign_call(share(0), m, {}, ""), sign_call(share(1), m, {}, tweak)},
      {sign_call(share(0), m, {5}, ""), sign_call(share(1), m, {6}, "")},
  };
  // The party that first reads a message sealed under the other prologue
  // names the decryption; its peer then waits in vain for the handshake.
  for (const auto& done : run_rooms(*relay_, rooms)) {
    // Every party fails, and at least one names the decryption failure. The text of the other is
    // not fixed.
    expect_all_failed(done);
    EXPECT_TRUE(std::any_of(done.begin(), done.end(), [](const Completion& c) {
      return c.result.message.find("End-to-end decryption failed") != std::string::npos;
    }));
  }
}

// ------------------------------------------------------------ export

TEST_F(Bip340Ops, ExportGivesTheReceiverTheKeyAsAnXprv) {
  // Holders of shares 0 and 1 both export to ids_[1], who runs share 1. Only the receiver gets a
  // value back.
  const auto done = run_room(*relay_, {kCalls.export_key(share(0), ids_[1].id), kCalls.export_key(share(1), ids_[1].id)});
  ASSERT_EQ(done[0].result.code, 0) << done[0].result.message;
  EXPECT_FALSE(done[0].first.has_value());
  ASSERT_EQ(done[1].result.code, 0) << done[1].result.message;
  ASSERT_TRUE(done[1].first.has_value());

  // A BIP32 extended key is 78 bytes: 4 version, 1 depth, 4 parent fingerprint, 4 child number, 32
  // chain code, and 33 key bytes.
  const auto payload = crypto::base58check_decode(*done[1].first);
  ASSERT_TRUE(payload.has_value());
  ASSERT_EQ(payload->size(), 78u);
  const crypto::Bytes& p = *payload;
  // The 0488ade4 xprv version, followed by a zero depth, fingerprint and child number, which marks
  // a master key.
  EXPECT_EQ(crypto::hex_encode(crypto::ByteSpan(p).subspan(0, 13)), "0488ade4000000000000000000");
  const auto chain = decode_bip340_share(share(0)).key_share.chain_code;
  EXPECT_TRUE(std::equal(chain.begin(), chain.end(), p.begin() + 13));
  // Byte 45 is the 0x00 pad in front of the 32-byte private key at offset 46.
  EXPECT_EQ(p[45], 0);
  secp256k1_pubkey pub;
  // Creating a public key from the exported secret fails if that secret is zero or not below n.
  ASSERT_EQ(secp256k1_ec_pubkey_create(oracle(), &pub, p.data() + 46), 1);
  const auto compressed = serialize_point(pub);
  // Only the x coordinate is compared, so the test passes whichever y parity the secret gives.
  EXPECT_EQ(crypto::hex_encode(crypto::ByteSpan(compressed).subspan(1)), group_key());
}

// ------------------------------------------------------------ versions

TEST_F(Bip340Ops, PeersFromVersion110RunTheHandlerOlderOnesAreDeprecated) {
  // Each case announces one version for the second peer of its own 2-of-2 keygen room. Only peers
  // announcing v1.1.0 or later are served.
  struct Case {
    Version version;
    bool served;
  };
  const std::vector<Case> cases = {{Version::V1_1_0, true},
                                   {Version::V1_2_0, true},
                                   {Version::V1_3_0, true},
                                   {Version::V1_4_0, true},
                                   {Version::V1_0_3, false}};
  std::vector<std::vector<Identity>> parties;
  // Kept alive in this vector until run_rooms has finished, so every announcement holds while its
  // room runs.
  std::vector<std::unique_ptr<testing::ScopedAnnouncedVersion>> announced;
  std::vector<std::vector<PartyCall>> rooms;
  // Reserving keeps each pair of identities at a fixed address while later cases are pushed.
  parties.reserve(cases.size());
  for (const Case& c : cases) {
    parties.push_back({new_identity(), new_identity()});
    const auto& p = parties.back();
    // The version is tied to the peer's public key, so only p[1] announces it and p[0] stays at
    // its default.
    announced.push_back(std::make_unique<testing::ScopedAnnouncedVersion>(key_of(p[1]), wire_code(c.version)));
    rooms.push_back({kCalls.keygen(p[0], {p[1].id}, 2, 2), kCalls.keygen(p[1], {p[0].id}, 2, 2)});
  }
  const auto all = run_rooms(*relay_, rooms);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(version_display(cases[k].version));
    if (cases[k].served) {
      expect_all_succeeded(all[k]);
      if (!HasFailure()) {
        // Both peers must arrive at the same group key.
        EXPECT_EQ(*all[k][0].first, *all[k][1].first);
      }
    } else {
      // v1.0.3 is below v1.1.0, so every party in that room fails.
      expect_all_failed(all[k], "Another party uses a deprecated version: v1.0.3");
    }
  }
}

// ------------------------------------------------------------ refusals

TEST_F(Bip340Ops, KeygenRefusals) {
  const Identity me = new_identity();
  // The caller's own id and an empty id. The empty one fails length decoding with 0 bytes found.
  const std::vector<std::string> bad_id_texts = {me.id, ""};
  const auto bad = testing::cstrs(bad_id_texts);
  // A view over the C strings in bad, which must stay alive for every call below.
  const ConstStrArray bad_ids{bad.data(), bad.size()};
  const ConstStrArray no_ids{nullptr, 0};
  // Three characters: odd as hex for a room, and the wrong length for a secret.
  const std::string odd = "abc";
  const std::string bad_host = "relay.example/x";
  const auto dbl = &CallbackRecorder::double_cb;
  expect_refusals({
      {"bad host before everything",
       [&](void* ctx) { return velto_bip340_keygen(0, 0, cstr(odd), cstr(odd), cstr(bad_host), bad_ids, dbl, ctx); },
       -2, kHostErr + "invalid uri character"},
      {"bad room before n",
       [&](void* ctx) { return velto_bip340_keygen(0, 0, cstr(odd), cstr(odd), cstr(kHost), bad_ids, dbl, ctx); }, -1,
       kRoomErr + "Odd number of digits"},
      {"n 0 before t",
       [&](void* ctx) { return velto_bip340_keygen(0, 0, cstr(odd), cstr(kRoom), cstr(kHost), bad_ids, dbl, ctx); },
       -6, kCountErr + "0 (must be between 1..=8192)"},
      {"n 8193",
       [&](void* ctx) { return velto_bip340_keygen(8193, 1, cstr(me.secret), cstr(kRoom), cstr(kHost), no_ids, dbl, ctx); },
       -6, kCountErr + "8193 (must be between 1..=8192)"},
      {"t 0 before the secret",
       [&](void* ctx) { return velto_bip340_keygen(2, 0, cstr(odd), cstr(kRoom), cstr(kHost), bad_ids, dbl, ctx); },
       -6, kCountErr + "0 (must be between 1..=8192)"},
      {"t 8193",
       [&](void* ctx) { return velto_bip340_keygen(2, 8193, cstr(me.secret), cstr(kRoom), cstr(kHost), no_ids, dbl, ctx); },
       -6, kCountErr + "8193 (must be between 1..=8192)"},
      {"bad secret before the ids",
       [&](void* ctx) { return velto_bip340_keygen(2, 2, cstr(odd), cstr(kRoom), cstr(kHost), bad_ids, dbl, ctx); },
       -9, kKeypairErr + "Invalid keypair length, expected 64 hex chars, found: 3"},
      {"bad id",
       [&](void* ctx) { return velto_bip340_keygen(2, 2, cstr(me.secret), cstr(kRoom), cstr(kHost), bad_ids, dbl, ctx); },
       -10, kKeygenIdErr + "Invalid key length, expected 32 bytes, found: 0"},
      {"null callback",
       [&](void*) { return velto_bip340_keygen(1, 1, cstr(me.secret), cstr(kRoom), cstr(kHost), no_ids, nullptr, nullptr); },
       -253, kNullCallback},
  });
}

// Arguments are share, message, callback, room, host, path, tweak and context. The cases show the
// check order: host, room, message, share, path, tweak, then callback.
TEST_F(Bip340Ops, SignRefusals) {
  const std::string odd = "abc";
  const std::string bad_host = "relay.example/x";
  const std::string tweak63(63, '1');
  const U32Array no_path{nullptr, 0};
  // A null pointer with a nonzero count, which the path check refuses rather than reading from.
  const U32Array lost_path{nullptr, 3};
  const auto single = &CallbackRecorder::single_cb;
  const std::string kTweakErr =
      "Error Kind: Invalid tweak: must be either an empty string(no tweak) or a hex string of length exactly 64, "
      "Context: ";
  expect_refusals({
      {"bad host before everything",
       [&](void* ctx) {
         return velto_bip340_sign(cstr("zz"), cstr(odd), single, cstr(odd), cstr(bad_host), lost_path, cstr(odd), ctx);
       },
       -2, kHostErr + "invalid uri character"},
      {"bad room before the message",
       [&](void* ctx) {
         return velto_bip340_sign(cstr("zz"), cstr(odd), single, cstr(odd), cstr(kHost), lost_path, cstr(odd), ctx);
       },
       -1, kRoomErr + "Odd number of digits"},
      {"odd message before the share",
       [&](void* ctx) {
         return velto_bip340_sign(cstr("zz"), cstr(odd), single, cstr(kRoom), cstr(kHost), lost_path, cstr(odd), ctx);
       },
       -4, kMessageErr + "Odd number of digits"},
      {"bad share before the path",
       [&](void* ctx) {
         // An empty message is valid hex, so the bad share "zz" is the first thing refused.
         return velto_bip340_sign(cstr("zz"), cstr(""), single, cstr(kRoom), cstr(kHost), lost_path, cstr(odd), ctx);
       },
       -3, kShareErr + "Invalid hex encoding"},
      {"null path with a count before the tweak",
       [&](void* ctx) {
         // A valid share and message here, so the lost path is reached before the odd tweak.
         return velto_bip340_sign(cstr(share(0)), cstr(""), single, cstr(kRoom), cstr(kHost), lost_path, cstr(odd), ctx);
       },
       -11, kPathErr + "Received a slice with null pointer, but length: 3"},
      {"tweak of 63 digits",
       [&](void* ctx) {
         // The tweak must be empty or exactly 64 hex digits; 63 is refused before any session
         // starts.
         return velto_bip340_sign(cstr(share(0)), cstr(""), single, cstr(kRoom), cstr(kHost), no_path, cstr(tweak63),
                                  ctx);
       },
       -16, kTweakErr + "Invalid Hex length, expected 64 hex chars, found: 63"},
      {"null callback",
       [&](void*) {
         return velto_bip340_sign(cstr(share(0)), cstr(""), nullptr, cstr(kRoom), cstr(kHost), no_path, cstr(""),
                                  nullptr);
       },
       -253, kNullCallback},
  });
}

// Arguments are share, receiver, room, host, callback and context. The check order is host, room,
// share, receiver, then callback.
TEST_F(Bip340Ops, ExportRefusals) {
  const std::string odd = "abc";
  const std::string bad_host = "relay.example/x";
  const auto single = &CallbackRecorder::single_cb;
  expect_refusals({
      {"bad host before everything",
       [&](void* ctx) {
         return velto_bip340_export_full_private_key(cstr("zz"), cstr(""), cstr(odd), cstr(bad_host), single, ctx);
       },
       -2, kHostErr + "invalid uri character"},
      {"bad room before the share",
       [&](void* ctx) {
         return velto_bip340_export_full_private_key(cstr("zz"), cstr(""), cstr(odd), cstr(kHost), single, ctx);
       },
       -1, kRoomErr + "Odd number of digits"},
      {"bad share before the receiver",
       [&](void* ctx) {
         return velto_bip340_export_full_private_key(cstr("zz"), cstr(""), cstr(kRoom), cstr(kHost), single, ctx);
       },
       -3, kShareErr + "Invalid hex encoding"},
      {"empty receiver",
       [&](void* ctx) {
         // The empty receiver decodes to 0 bytes and is refused with the same identity-key error
         // keygen uses.
         return velto_bip340_export_full_private_key(cstr(share(0)), cstr(""), cstr(kRoom), cstr(kHost), single, ctx);
       },
       -10, kKeygenIdErr + "Invalid key length, expected 32 bytes, found: 0"},
      {"null callback",
       [&](void*) {
         // Every argument but the callback is valid, so a null callback and a null context give
         // -253.
         return velto_bip340_export_full_private_key(cstr(share(0)), cstr(ids_[0].id), cstr(kRoom), cstr(kHost),
                                                     nullptr, nullptr);
       },
       -253, kNullCallback},
  });
}

}  // namespace bip340_ops_test
}  // namespace velto::executor
