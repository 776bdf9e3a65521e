// Mixed-version sessions over the local relay: one party announces each of
// v1.1.0 to v1.4.0 (the test-only announcement), and v1.5.0 as the control.
// A whole key lifecycle runs through the function interface: keygen, refresh,
// reshare (both roles), export, offline export, and import with and without
// a chain code. Below v1.5.0 every share written is of tag 2; all of them are
// shares of the same key.
#include "velto-mpc-infra/async/asio.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/codec.hpp"
#include "crypto/secp256k1.hpp"
#include "executor/records/api_type.hpp"
#include "executor/bindings/velto.h"
#include "executor/records/ecdsa_share.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/local_relay.hpp"
#include "executor/tests/announce_seam.hpp"
#include "velto-ecdsa/bip32.hpp"
#include "velto-ecdsa/keys.hpp"
#include "velto-ecdsa/tests/signature_oracle.hpp"

namespace velto::executor {
namespace ecdsa_legacy_relay_test {

using testing::CallbackRecorder;
using testing::Completion;
using testing::cstr;
using testing::Identity;
using testing::LocalRelay;
using testing::new_identity;
using testing::ScopedAnnouncedVersion;
using testing::take;

crypto::ByteArray<32> key_of_id(const std::string& id) {
  crypto::ByteArray<32> out{};
  const auto bytes = crypto::base58_decode(id);
  EXPECT_TRUE(bytes && bytes->size() == 32);
  if (bytes && bytes->size() == 32) std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string id_of(const EcdsaStorableSecretShare& share) { return share.transport_keypair.public_key().display(); }

// Borrowed texts for a ConstStrArray.
struct Texts {
  // Each view is built from the matching string of `owned`, which the constructor fills first. The
  // views are only good while this object and those strings are left unchanged.
  explicit Texts(std::vector<std::string> s) : owned(std::move(s)) {
    for (const auto& t : owned) views.push_back(cstr(t));
  }
  // Hands the C callee a pointer and count over `views`, so the array is only usable while this
  // Texts lives.
  ConstStrArray array() const { return ConstStrArray{views.data(), views.size()}; }
  std::vector<std::string> owned;
  std::vector<ConstStr> views;
};

// Starts one call per party and waits for every completion.
template <class Start>
std::vector<Completion> run_calls(std::size_t count, Start start) {
  // Each recorder sits behind a unique_ptr, so the pointer given to its call stays fixed while the
  // vector grows and reallocates.
  std::vector<std::unique_ptr<CallbackRecorder>> recs;
  for (std::size_t i = 0; i < count; ++i) {
    recs.push_back(std::make_unique<CallbackRecorder>());
    // `take` turns the call's immediate return into a code and message. A nonzero code is
    // recorded, but the remaining parties are still started.
    const auto r = take(start(i, recs.back().get()));
    EXPECT_EQ(r.code, 0) << r.message;
  }
  std::vector<Completion> out;
  for (auto& rec : recs) {
    // An empty result means that party never reported a completion.
    auto calls = rec->wait_for(1);
    if (calls.empty()) {
      ADD_FAILURE() << "no callback";
      // A default Completion keeps one entry per party, so callers can still index results by
      // party position after a missing callback.
      out.emplace_back();
      continue;
    }
    out.push_back(calls.front());
  }
  return out;
}

// Signs `hash_hex` with the given shares along `path` in one room, the first
// signer announcing `code`; the completions.
std::vector<Completion> sign_with(LocalRelay& relay, const std::vector<EcdsaStorableSecretShare>& signers,
                                  const std::string& hash_hex, std::vector<std::uint32_t> path, std::uint8_t code) {
  // The announced code is tied to the first signer's transport public key. It lasts as long as
  // `announce`, which spans the whole room run below.
  ScopedAnnouncedVersion announce(signers[0].transport_keypair.public_key().bytes(), code);
  const std::string room = relay.new_room(static_cast<std::uint16_t>(signers.size()));
  std::vector<std::string> texts;
  // Shares go to the C function as encoded text. `texts` outlives run_calls, so the views passed
  // in each call stay valid.
  for (const auto& s : signers) texts.push_back(ecdsa_share_encode(s));
  const std::string host = relay.host();
  return run_calls(signers.size(), [&](std::size_t i, CallbackRecorder* rec) {
    // The path is passed as pointer and count. An empty `path` gives a count of 0.
    return velto_ecdsa_sign(cstr(texts[i]), cstr(hash_hex), cstr(room), cstr(host), U32Array{path.data(), path.size()},
                            &CallbackRecorder::single_cb, rec);
  });
}

// Every signer wrote the same text r ‖ s ‖ 27 + recovery id ‖ DER (hex), a
// valid signature of the key `share` derives along `path`.
void expect_signature_text(const std::vector<Completion>& done, const EcdsaStorableSecretShare& share,
                           const std::string& hash_hex, const std::vector<std::uint32_t>& path) {
  // Every signer must succeed and write the same text, so done[0] can stand for all of them.
  for (const auto& c : done) {
    ASSERT_EQ(c.result.code, 0) << c.result.message;
    ASSERT_TRUE(c.first.has_value());
    EXPECT_EQ(*c.first, *done[0].first);
  }
  auto bytes = crypto::hex_decode(*done[0].first);
  // The first 65 bytes are r (32), s (32) and the recovery byte, and DER follows, so a valid text
  // is longer than 65 bytes.
  ASSERT_TRUE(bytes && bytes->size() > 65);
  ASSERT_GE((*bytes)[64], 27);
  (*bytes)[64] = static_cast<std::uint8_t>((*bytes)[64] - 27);
  // The signature is checked against the child key `share` derives along `path`, not against the
  // group key itself.
  const auto derived = ecdsa_share_derive_child(share, path);
  ASSERT_TRUE(derived);
  crypto::ByteArray<32> hash{};
  const auto h = crypto::hex_decode(hash_hex);
  std::copy(h->begin(), h->end(), hash.begin());
  ecdsa::signing_test::expect_valid_output(*bytes, derived->key_pair.public_key, hash);
}

class MixedVersionLifecycle : public ::testing::TestWithParam<std::uint8_t> {
 protected:
  // Every completion a success with `key_hex` and a share of the expected
  // tag; the shares.
  std::vector<EcdsaStorableSecretShare> shares_of(const std::vector<Completion>& done, const std::string& key_hex) {
    std::vector<EcdsaStorableSecretShare> out;
    for (const auto& c : done) {
      EXPECT_EQ(c.result.code, 0) << c.result.message;
      // Every party must report the same group key text that the caller took from party 0.
      EXPECT_EQ(c.first, key_hex);
      if (!c.second) {
        ADD_FAILURE() << "no share";
        continue;
      }
      auto share = ecdsa_share_decode(*c.second);
      if (!share) {
        ADD_FAILURE() << "share does not decode";
        continue;
      }
      EXPECT_EQ(share->tag(), expected_tag());
      out.push_back(std::move(*share));
    }
    return out;
  }
  // Only parameter 8 expects Latest-tag shares; every other announced code expects every party to
  // write V1_1_0-tagged shares.
  EcdsaShareTag expected_tag() const { return GetParam() == 8 ? EcdsaShareTag::Latest : EcdsaShareTag::V1_1_0; }

  // One relay serves every step; each step opens its own room on it.
  LocalRelay relay_;
};

// The steps form a chain. The shares from each step feed the next, and `key_hex` from keygen must
// come back unchanged from refresh, reshare and export.
TEST_P(MixedVersionLifecycle, KeyLifecycleWithAnOlderPeer) {
  const std::uint8_t code = GetParam();
  const std::string host = relay_.host();

  // Keygen 2-of-3; party 0 announces the older version.
  const std::vector<Identity> first = {new_identity(), new_identity(), new_identity()};
  const Texts first_ids({first[0].id, first[1].id, first[2].id});
  std::vector<EcdsaStorableSecretShare> shares;
  std::string key_hex;
  {
    // The announcement is keyed by the 32 bytes decoded from party 0's id.
    ScopedAnnouncedVersion announce(key_of_id(first[0].id), code);
    const std::string room = relay_.new_room(3);
    const auto done = run_calls(3, [&](std::size_t i, CallbackRecorder* rec) {
      // Arguments 3 and 2 give three parties with threshold 2; `first_ids` lists every party in
      // the same order as `first`.
      return velto_ecdsa_keygen(3, 2, cstr(first[i].secret), cstr(room), cstr(host), first_ids.array(),
                                &CallbackRecorder::double_cb, rec);
    });
    // Party 0's reported key is the reference; shares_of then checks that every party reports the
    // same key.
    ASSERT_TRUE(done[0].first.has_value()) << done[0].result.message;
    key_hex = *done[0].first;
    shares = shares_of(done, key_hex);
    ASSERT_EQ(shares.size(), 3u);
  }

  // Parties 0 and 2 sign along a path.
  {
    // Sixty-two '3's plus "01" make 64 hex digits, a 32-byte hash.
    const std::string hash = std::string(62, '3') + "01";
    // 0x7fffffff is the largest index below 2^31, so this path stays non-hardened. The check-order
    // tests show 2147483648 being refused.
    const std::vector<std::uint32_t> path = {1, 0x7fffffffu};
    // Parties 0 and 2 meet threshold 2. Any share of the key gives the same child key, so
    // shares[0] serves as the reference.
    expect_signature_text(sign_with(relay_, {shares[0], shares[2]}, hash, path, code), shares[0], hash, path);
  }

  // Refresh.
  {
    ScopedAnnouncedVersion announce(shares[0].transport_keypair.public_key().bytes(), code);
    const std::string room = relay_.new_room(3);
    // Refresh takes all three shares. Its outputs replace `shares`, so every later step works on
    // the refreshed shares.
    const Texts texts({ecdsa_share_encode(shares[0]), ecdsa_share_encode(shares[1]), ecdsa_share_encode(shares[2])});
    const auto done = run_calls(3, [&](std::size_t i, CallbackRecorder* rec) {
      // Unlike the other calls, refresh takes the room and host after the callback.
      return velto_ecdsa_refresh(texts.views[i], &CallbackRecorder::double_cb, rec, cstr(room), cstr(host));
    });
    shares = shares_of(done, key_hex);
    ASSERT_EQ(shares.size(), 3u);
  }

  // Reshare: parties 0 and 1 remain, a new party joins (2-of-3 again).
  {
    const Identity joining = new_identity();
    ScopedAnnouncedVersion announce(shares[0].transport_keypair.public_key().bytes(), code);
    const std::string room = relay_.new_room(3);
    // Remaining parties come first and the newcomer last. This matches `i` below: i < 2 passes
    // that party's share, and i == 2 joins with only its secret.
    const Texts ids({id_of(shares[0]), id_of(shares[1]), joining.id});
    const Texts texts({ecdsa_share_encode(shares[0]), ecdsa_share_encode(shares[1])});
    const auto done = run_calls(3, [&](std::size_t i, CallbackRecorder* rec) {
      if (i < 2) {
        return velto_ecdsa_reshare_remaining_party(2, texts.views[i], ids.array(), cstr(room), cstr(host),
                                                   &CallbackRecorder::double_cb, rec);
      }
      return velto_ecdsa_reshare_new_party(2, cstr(joining.secret), ids.array(), cstr(room), cstr(host),
                                           &CallbackRecorder::double_cb, rec);
    });
    // The newcomer must also report `key_hex`; from here on shares[2] is the newcomer's share.
    shares = shares_of(done, key_hex);
    ASSERT_EQ(shares.size(), 3u);
  }

  // Export to party 1 with parties 1 and 2; the xprv's key is the group key.
  std::string exported;
  {
    // The announcing party is the newcomer, one of the two exporters.
    ScopedAnnouncedVersion announce(shares[2].transport_keypair.public_key().bytes(), code);
    const std::string room = relay_.new_room(2);
    const Texts texts({ecdsa_share_encode(shares[1]), ecdsa_share_encode(shares[2])});
    // The recipient is the holder of shares[1], which is also texts[0], so done[0] is the
    // recipient's completion.
    const std::string to = id_of(shares[1]);
    const auto done = run_calls(2, [&](std::size_t i, CallbackRecorder* rec) {
      return velto_ecdsa_export_full_private_key(texts.views[i], cstr(to), cstr(room), cstr(host),
                                                 &CallbackRecorder::single_cb, rec);
    });
    for (const auto& c : done) EXPECT_EQ(c.result.code, 0) << c.result.message;
    ASSERT_TRUE(done[0].first.has_value());
    exported = *done[0].first;
    // The non-recipient gets either no text or an empty one.
    EXPECT_EQ(done[1].first.value_or(""), "");
    const auto xprv = ecdsa::parse_xpriv(exported);
    ASSERT_TRUE(xprv.has_value());
    // The exported private key times the base point, written as uncompressed hex, must equal the
    // group key.
    EXPECT_EQ(crypto::hex_encode(ecdsa::pubkey_to_uncompressed(crypto::Point::base_mul(xprv->private_key))), key_hex);
    // The chain code is checked against shares[0], a share that took no part in the export.
    EXPECT_EQ(xprv->chain_code, ecdsa_share_to_keypair(shares[0]).get().chain_code);
  }

  // Any two shares rebuild the same key offline.
  for (const auto& [a, b] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
    // Each pair, run offline with no relay, must produce exactly the xprv text the online export
    // gave.
    const Texts pair({ecdsa_share_encode(shares[a]), ecdsa_share_encode(shares[b])});
    // The callee fills `out`; it is freed with velto_dealloc_heap_string once compared.
    HeapString out{nullptr, 0};
    const auto r = take(velto_ecdsa_offline_export_full_private_key(pair.array(), &out));
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.ptr), out.len), exported) << a << "," << b;
    velto_dealloc_heap_string(out.ptr, out.len);
  }

  // Import, with and without a chain code; the importer announces.
  const std::string private_key = "e8fbcd77ff32d8be5dffe7cd951518340cae3a9a6acdbe9eeb7ee4f283f8348e";
  const auto key_bytes = crypto::hex_decode(private_key);
  ASSERT_TRUE(key_bytes.has_value());
  // The expected group key is computed locally from the private key being imported.
  const std::string imported_hex = crypto::hex_encode(
      ecdsa::pubkey_to_uncompressed(crypto::Point::base_mul(*ecdsa::scalar_from_be_bytes(*key_bytes))));
  for (const std::string& chain_code : {std::string(64, '7'), std::string()}) {
    SCOPED_TRACE(chain_code.empty() ? "without chain code" : "with chain code");
    const Identity importer = new_identity();
    const std::vector<Identity> recipients = {new_identity(), new_identity()};
    // The importer's own id carries the announcement here, since only the importer holds the key.
    ScopedAnnouncedVersion announce(key_of_id(importer.id), code);
    // The importer lists only the recipients, while recipients get the full list with the importer
    // first. Recipient i therefore uses recipients[i - 1].
    const Texts importer_ids({recipients[0].id, recipients[1].id});
    const Texts all_ids({importer.id, recipients[0].id, recipients[1].id});
    const std::string room = relay_.new_room(3);
    const auto done = run_calls(3, [&](std::size_t i, CallbackRecorder* rec) {
      if (i == 0) {
        return velto_ecdsa_import_private_key_importer(2, cstr(private_key), cstr(importer.secret), cstr(room),
                                                       cstr(host), importer_ids.array(), cstr(chain_code),
                                                       &CallbackRecorder::double_cb, rec);
      }
      return velto_ecdsa_import_private_key_recipient(2, cstr(recipients[i - 1].secret), all_ids.array(), cstr(room),
                                                      cstr(host), &CallbackRecorder::double_cb, rec);
    });
    const auto imported = shares_of(done, imported_hex);
    ASSERT_EQ(imported.size(), 3u);
    crypto::ByteArray<32> expected_cc{};
    // The 64 '7' digits decode to 32 bytes of 0x77, which every imported share must carry.
    if (!chain_code.empty()) expected_cc.fill(0x77);
    for (const auto& s : imported) EXPECT_EQ(ecdsa_share_to_keypair(s).get().chain_code, expected_cc);
  }
}

// A 3-of-5 key generated with the first party announcing `code`: its shares.
std::vector<EcdsaStorableSecretShare> keygen_3_of_5(LocalRelay& relay, std::optional<std::uint8_t> code) {
  std::vector<Identity> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(new_identity());
  const Texts id_texts({ids[0].id, ids[1].id, ids[2].id, ids[3].id, ids[4].id});
  std::optional<ScopedAnnouncedVersion> announce;
  // `announce` is declared at function scope so it stays in force through the whole keygen below.
  if (code) announce.emplace(key_of_id(ids[0].id), *code);
  const std::string room = relay.new_room(5);
  const std::string host = relay.host();
  const auto done = run_calls(5, [&](std::size_t i, CallbackRecorder* rec) {
    return velto_ecdsa_keygen(5, 3, cstr(ids[i].secret), cstr(room), cstr(host), id_texts.array(),
                              &CallbackRecorder::double_cb, rec);
  });
  std::vector<EcdsaStorableSecretShare> shares;
  for (const auto& c : done) {
    EXPECT_EQ(c.result.code, 0) << c.result.message;
    if (!c.second) continue;
    auto share = ecdsa_share_decode(*c.second);
    // Undecodable or missing shares are dropped without their own failure; the size check below
    // catches them.
    if (share) shares.push_back(std::move(*share));
  }
  EXPECT_EQ(shares.size(), 5u);
  return shares;
}

// 3-of-5: tag-3 shares are refused by the older signing at every signer,
// with no signature; tag-2 shares of a key made under v1.1.0 sign.
TEST(MixedVersionSign, ThreeOfFiveAndTag3Refusal) {
  LocalRelay relay;
  // Sixty 'a's plus "0b0c" make 64 hex digits, a 32-byte hash.
  const std::string hash = std::string(60, 'a') + "0b0c";
  {
    const auto latest = keygen_3_of_5(relay, std::nullopt);
    ASSERT_EQ(latest.size(), 5u);
    ASSERT_EQ(latest[0].tag(), EcdsaShareTag::Latest);
    // With code 4 announced, signers 0, 2 and 4 meet threshold 3. Each must fail with -8 and the
    // too-new message, and write no signature.
    for (const auto& c : sign_with(relay, {latest[0], latest[2], latest[4]}, hash, {}, 4)) {
      EXPECT_EQ(c.result.code, -8);
      EXPECT_NE(c.result.message.find("The secret share is too new for this version"), std::string::npos)
          << c.result.message;
      EXPECT_FALSE(c.first.has_value());
    }
  }
  // Announcing code 4 at keygen makes every party write V1_1_0-tagged shares.
  const auto older = keygen_3_of_5(relay, 4);
  ASSERT_EQ(older.size(), 5u);
  ASSERT_EQ(older[0].tag(), EcdsaShareTag::V1_1_0);
  const std::vector<std::uint32_t> path = {0};
  // Those shares must still sign when a different code, 5, is announced, with signers 1, 3 and 4.
  expect_signature_text(sign_with(relay, {older[1], older[3], older[4]}, hash, path, 5), older[1], hash, path);
}

// Each code yields its own test instance, named code_4 to code_8.
INSTANTIATE_TEST_SUITE_P(AnnouncedCodes, MixedVersionLifecycle, ::testing::Values(4, 5, 6, 7, 8),
                         [](const ::testing::TestParamInfo<std::uint8_t>& param) {
                           return "code_" + std::to_string(param.param);
                         });

}  // namespace ecdsa_legacy_relay_test
}  // namespace velto::executor
