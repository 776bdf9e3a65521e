// The Ed25519 operations driven exactly as a C caller drives them: every party
// is a set of calls in this process with its own keygen identity and
// callback recorder, all meeting in rooms of the local relay on loopback.
// Signatures are verified and keys recomputed with libsodium
// (crypto_sign_verify_detached, crypto_scalarmult_ed25519_base_noclamp), not
// with the library's own code; imports are checked against RFC 8032.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "executor/bindings/velto.h"
#include "executor/records/ed25519_share.hpp"
#include "executor/lib/version.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/local_relay.hpp"
#include "executor/tests/announce_seam.hpp"
#include "executor/tests/lifecycle_calls.hpp"
#include "executor/tests/message_limit_seam.hpp"
#include "executor/tests/party_checks.hpp"
#include "executor/tests/relay_key_suite.hpp"
#include "executor/tests/refusals.hpp"
#include "executor/tests/share_fixtures.hpp"

namespace velto::executor {
namespace ed25519_ops_test {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::CallbackRecorder;
using testing::Completion;
using testing::cstr;
using testing::cstrs;
using testing::expect_refusals;
using testing::Identity;
using testing::kExecutorError;
using testing::LocalRelay;
using testing::new_identity;
using testing::take;
using testing::wait_one;
using testing::local;
using testing::message_hex;
using testing::LocalOut;
using testing::PartyCall;
using testing::run_room;
using testing::run_rooms;
using testing::Texts;
using testing::unhex;
using testing::expect_all_failed;
using testing::expect_all_succeeded;
using testing::ids_of;
using namespace testing::refusal_texts;

using Path = std::vector<std::uint32_t>;

// ------------------------------------------------------------ parties

constexpr testing::LifecycleCalls kCalls{velto_ed25519_keygen,
                                          velto_ed25519_export_full_private_key,
                                          velto_ed25519_refresh,
                                          velto_ed25519_reshare_remaining_party,
                                          velto_ed25519_reshare_new_party,
                                          velto_ed25519_import_private_key_recipient,
                                          velto_ed25519_import_private_key_importer};

PartyCall sign_call(const std::string& share, const std::string& message_hex, Path path) {
  // The call holds share by reference and copies the message and path, so the share string must
  // outlive the returned call.
  return [&share, message_hex, path](const std::string& room, const std::string& host, CallbackRecorder* rec) {
    return velto_ed25519_sign(cstr(share), cstr(message_hex), cstr(room), cstr(host), U32Array{path.data(), path.size()},
                              &CallbackRecorder::single_cb, rec);
  };
}

std::string derive_pubkey(const std::string& share, const Path& path) {
  // local supplies the output string and gathers the result code, message and text of one
  // synchronous call.
  const auto r = local([&](HeapString* out) {
    return velto_ed25519_derive_pubkey(cstr(share), U32Array{path.data(), path.size()}, out);
  });
  // A failure is recorded, but the text is still returned (empty), so callers continue and report
  // their own mismatches.
  EXPECT_EQ(r.result.code, 0) << r.result.message;
  return r.text;
}

std::string export_id(const std::string& share) {
  const auto r = local([&](HeapString* out) { return velto_ed25519_get_export_id(cstr(share), out); });
  EXPECT_EQ(r.result.code, 0) << r.result.message;
  return r.text;
}

LocalOut offline_export(const std::vector<std::string>& shares) {
  const auto views = cstrs(shares);
  return local([&](HeapString* out) {
    return velto_ed25519_offline_export_full_private_key(ConstStrArray{views.data(), views.size()}, out);
  });
}

// ------------------------------------------------------------ independent checks

// The signature text verifies with libsodium over the message under the
// 64-hex public key.
void expect_valid_signature(const std::string& signature_hex, const std::string& message, const std::string& key_hex) {
  // A detached Ed25519 signature is 64 bytes, so 128 lowercase hex digits.
  ASSERT_EQ(signature_hex.size(), 128u);
  EXPECT_EQ(signature_hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  const crypto::Bytes sig = unhex(signature_hex);
  const crypto::Bytes msg = unhex(message);
  const crypto::Bytes key = unhex(key_hex);
  ASSERT_EQ(key.size(), 32u);
  // The result is 0 only when the signature verifies over exactly these message bytes under this
  // 32-byte key.
  EXPECT_EQ(crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), key.data()), 0)
      << "signature " << signature_hex << " key " << key_hex;
}

// s·B for a little-endian scalar (libsodium, no clamping), as 64 hex digits.
std::string base_mul_hex(const std::uint8_t* scalar) {
  std::array<std::uint8_t, 32> point{};
  // The scalar is used as it is, without clamping, so the product matches the library's own
  // reduced scalars.
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar), 0);
  return crypto::hex_encode(point);
}

// The 78 bytes of an spriv or spub text (Base58Check).
crypto::Bytes extended_key_bytes(const std::string& text) {
  auto raw = crypto::base58check_decode(text);
  EXPECT_TRUE(raw.has_value()) << text;
  // On a bad decode it returns 78 zero bytes, so callers can still index up to byte 77 without
  // reading past the end.
  if (!raw || raw->size() != 78) {
    ADD_FAILURE() << "not a 78-byte extended key: " << text;
    return crypto::Bytes(78);
  }
  return *raw;
}

// The spriv's scalar times B.
std::string spriv_public_key_hex(const std::string& spriv) {
  const crypto::Bytes raw = extended_key_bytes(spriv);
  // Bytes 0..3 are the version. Then come depth (4), fingerprint (5..8), child number (9..12),
  // chain code (13..44), a 00 byte (45) and the 32-byte scalar (46..77).
  EXPECT_EQ(crypto::hex_encode(crypto::ByteSpan(raw.data(), 4)), "0420b900");
  return base_mul_hex(raw.data() + 46);
}

Ed25519StorableSecretShare decode_share(const std::string& text) {
  auto share = ed25519_share_decode(text);
  EXPECT_TRUE(share.has_value()) << share.error().display();
  // A failed decode has already been reported by the EXPECT above.
  return std::move(share).value();
}

const frost::FrostKeyShare& key_share_of(const Ed25519StorableSecretShare& share) {
  // Valid only for the current share alternative; any other alternative makes std::get throw.
  return std::get<frost::FrostKeyShare>(share.key_share);
}

// ------------------------------------------------------------ fixture

class Ed25519Ops : public testing::RelayKeySuite<&kCalls> {};

// ------------------------------------------------------------ key generation

TEST_F(Ed25519Ops, KeygenGivesOneKeyThatAnyThresholdOfSharesRebuilds) {
  struct Case {
    std::uint16_t n, t;
  };
  // Covers a single party, an all-of-n threshold and two true thresholds below n.
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{5, 3}}) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " t " << c.t);
    std::vector<Identity> parties;
    for (int i = 0; i < c.n; ++i) parties.push_back(new_identity());
    std::vector<PartyCall> calls;
    for (const auto& p : parties) calls.push_back(kCalls.keygen(p, ids_of(parties), c.n, c.t));
    const auto done = run_room(*relay_, calls);
    expect_all_succeeded(done);
    // The later checks assume each party produced a key and a share, so a failed room skips them.
    if (HasFailure()) continue;

    const std::string& key = *done[0].first;
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::set<std::uint16_t> own_ids;
    for (std::size_t i = 0; i < done.size(); ++i) {
      EXPECT_EQ(*done[i].first, key);
      const auto s = decode_share(*done[i].second);
      ASSERT_EQ(s.tag(), Ed25519ShareTag::Latest);
      EXPECT_EQ(key_share_of(s).threshold, c.t);
      EXPECT_EQ(key_share_of(s).num_parties, c.n);
      EXPECT_EQ(s.partyid_pubkey_map.size(), c.n);
      // The export id of a share is the public id of the identity that generated it.
      EXPECT_EQ(export_id(*done[i].second), parties[i].id);
      own_ids.insert(key_share_of(s).party_id.value());
    }
    // Distinct party ids inside the shares confirm that each party got its own slot.
    EXPECT_EQ(own_ids.size(), c.n);

    // The first t shares and the last t shares rebuild one key whose scalar
    // times B is the group key.
    std::vector<std::string> first, last;
    // With n 3 and t 2 the sets are {0,1} and {2,1}; with n 1 both are {0}. Any two t-subsets must
    // rebuild the same spriv.
    for (std::size_t i = 0; i < c.t; ++i) {
      first.push_back(*done[i].second);
      last.push_back(*done[done.size() - 1 - i].second);
    }
    const auto a = offline_export(first);
    const auto b = offline_export(last);
    ASSERT_EQ(a.result.code, 0) << a.result.message;
    ASSERT_EQ(b.result.code, 0) << b.result.message;
    EXPECT_EQ(a.text, b.text);
    // The rebuilt scalar times B, computed with libsodium, must equal the group key reported by
    // keygen.
    EXPECT_EQ(spriv_public_key_hex(a.text), key);
  }
}

TEST_F(Ed25519Ops, KeygenReadsANullIdArrayWithACountAsNoIds) {
  const Identity solo = new_identity();
  const auto done = run_room(*relay_, {[&](const std::string& room, const std::string& host, CallbackRecorder* rec) {
    // A null id pointer with a non-zero count is read as an empty list, so a one-party keygen
    // still succeeds.
    return velto_ed25519_keygen(1, 1, cstr(solo.secret), cstr(room), cstr(host), ConstStrArray{nullptr, 3},
                                &CallbackRecorder::double_cb, rec);
  }});
  expect_all_succeeded(done);
}

// ------------------------------------------------------------ signing

TEST_F(Ed25519Ops, SignaturesVerifyUnderTheDerivedKey) {
  struct Case {
    std::size_t message_size;
    Path path;
  };
  // Includes an empty message and the largest non-hardened index, 2^31 - 1.
  for (const Case& c : {Case{0, {}}, Case{32, {1, 7}}, Case{1000, {0, 2147483647u}}}) {
    SCOPED_TRACE(c.message_size);
    const std::string message = message_hex(c.message_size, static_cast<std::uint8_t>(c.message_size));
    // Shares 0 and 2 are two of three, which meets the threshold of 2.
    const auto done = run_room(*relay_, {sign_call(share(0), message, c.path), sign_call(share(2), message, c.path)});
    expect_all_succeeded(done);
    if (HasFailure()) continue;
    // Both signers must output the same signature.
    EXPECT_EQ(*done[0].first, *done[1].first);
    // The derived key is computed from share 1, which took no part in signing; every share of the
    // key derives the same public key.
    const std::string key = derive_pubkey(share(1), c.path);
    if (c.path.empty()) {
      EXPECT_EQ(key, group_key());
    }
    expect_valid_signature(*done[0].first, message, key);
  }
}

TEST_F(Ed25519Ops, AHardenedIndexFailsThroughTheCallbackBeforeTheRelay) {
  // Nobody else joins: the operation never reaches the room.
  const std::string room = relay_->new_room(2);
  const Path path = {0, 2147483648u};
  CallbackRecorder rec;
  const std::string message = message_hex(8, 1);
  const auto r = take(velto_ed25519_sign(cstr(share(0)), cstr(message), cstr(room), cstr(relay_->host()),
                                         U32Array{path.data(), path.size()}, &CallbackRecorder::single_cb, &rec));
  // The call itself is accepted with code 0; the path error arrives only through the callback.
  ASSERT_EQ(r.code, 0) << r.message;
  expect_all_failed({wait_one(rec)}, "The derivation path contains an invalid derivation: `0/2147483648`");
}

TEST_F(Ed25519Ops, FewerSignersThanTheThresholdNeverSucceed) {
  // Share 1 alone is one signer against a threshold of 2.
  const auto done = run_room(*relay_, {sign_call(share(1), message_hex(32, 9), {})});
  expect_all_failed(done);
}

// A party of a disagreeing room waits out the relay's limit for messages
// that never come, so the rooms run side by side.
TEST_F(Ed25519Ops, PartiesThatDisagreeAllFail) {
  // A shorter message limit keeps the parties waiting for messages that never arrive from stalling
  // the test.
  const testing::ScopedMessageLimit message_limit(testing::kWaitedOutMessageLimit);
  const std::string m1 = message_hex(32, 1);
  const std::string m2 = message_hex(32, 2);
  const Identity a = new_identity();
  const Identity b = new_identity();
  const std::vector<const char*> names = {"message", "path", "receiver", "threshold"};
  // The four rooms differ only in the message, the path, the named receiver, and the threshold
  // given at keygen.
  const auto done = run_rooms(
      *relay_, {{sign_call(share(0), m1, {}), sign_call(share(1), m2, {})},
                {sign_call(share(0), m1, {1}), sign_call(share(1), m1, {2})},
                {kCalls.export_key(share(0), ids_[0].id), kCalls.export_key(share(1), ids_[1].id)},
                {kCalls.keygen(a, {b.id}, 2, 1), kCalls.keygen(b, {a.id}, 2, 2)}});
  ASSERT_EQ(done.size(), names.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    SCOPED_TRACE(names[i]);
    expect_all_failed(done[i]);
  }
}

// ------------------------------------------------------------ export

TEST_F(Ed25519Ops, ExportRebuildsTheKeyAtTheReceiverOnly) {
  // Both parties name ids_[1] as the receiver, so only the second call, from the holder of share
  // 1, gets the key.
  const auto done = run_room(*relay_, {kCalls.export_key(share(0), ids_[1].id), kCalls.export_key(share(1), ids_[1].id)});
  ASSERT_EQ(done[0].result.code, 0) << done[0].result.message;
  // The sending party succeeds with a null message and no key text.
  EXPECT_TRUE(done[0].result.message_null);
  EXPECT_FALSE(done[0].first.has_value());
  ASSERT_EQ(done[1].result.code, 0) << done[1].result.message;
  ASSERT_TRUE(done[1].first.has_value());

  const std::string& spriv = *done[1].first;
  const crypto::Bytes raw = extended_key_bytes(spriv);
  // Version, depth 0, no parent, child number 0, the share's chain code, 00.
  EXPECT_EQ(crypto::hex_encode(crypto::ByteSpan(raw.data(), 13)), "0420b900000000000000000000");
  const auto chain = key_share_of(decode_share(share(1))).chain_code;
  // Bytes 13..44 of the spriv are the chain code stored in the share.
  EXPECT_TRUE(std::equal(chain.begin(), chain.end(), raw.begin() + 13));
  EXPECT_EQ(raw[45], 0);
  EXPECT_EQ(spriv_public_key_hex(spriv), group_key());
  // Shares 2 and 0 rebuild offline the same spriv that the receiver got online.
  EXPECT_EQ(offline_export({share(2), share(0)}).text, spriv);
}

// ------------------------------------------------------------ local functions

TEST_F(Ed25519Ops, LocalDerivationsAgree) {
  const Path path = {1, 2};
  const auto spub = local([&](HeapString* out) { return velto_ed25519_get_spub(cstr(share(0)), out); });
  ASSERT_EQ(spub.result.code, 0) << spub.result.message;
  const crypto::Bytes spub_raw = extended_key_bytes(spub.text);
  // The spub carries a version that differs from the spriv's; the refusal cases below depend on
  // that difference.
  EXPECT_EQ(crypto::hex_encode(crypto::ByteSpan(spub_raw.data(), 4)), "0420bd3a");
  // Bytes 46..77 of the spub are the 32-byte group key itself.
  EXPECT_EQ(crypto::hex_encode(crypto::ByteSpan(spub_raw.data() + 46, 32)), group_key());

  const auto from_spub = local([&](HeapString* out) {
    return velto_ed25519_derive_pubkey_from_spub(cstr(spub.text), U32Array{path.data(), path.size()}, out);
  });
  ASSERT_EQ(from_spub.result.code, 0) << from_spub.result.message;
  EXPECT_EQ(from_spub.text, derive_pubkey(share(2), path));

  // The private derivation of the rebuilt key, times B, is the public one.
  const std::string spriv = offline_export({share(0), share(1)}).text;
  // The empty path checks the root key; {1, 2} checks a derived child.
  for (const Path& p : {Path{}, path}) {
    const auto child = local([&](HeapString* out) {
      return velto_ed25519_derive_private_key_from_spriv(cstr(spriv), U32Array{p.data(), p.size()}, out);
    });
    ASSERT_EQ(child.result.code, 0) << child.result.message;
    const crypto::Bytes scalar = unhex(child.text);
    ASSERT_EQ(scalar.size(), 32u);
    // Each private child scalar times B must equal the public derivation from a share.
    EXPECT_EQ(base_mul_hex(scalar.data()), derive_pubkey(share(0), p));
  }
}

TEST_F(Ed25519Ops, LocalFunctionEdgeCases) {
  const Path hardened = {0, 2147483648u};
  const std::string spub = local([&](HeapString* out) { return velto_ed25519_get_spub(cstr(share(0)), out); }).text;
  const std::string spriv = offline_export({share(0), share(1)}).text;
  // The spub and spriv functions report this kind text with no further context, while
  // derive_pubkey appends the full path.
  const std::string kDerivationKind = "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1)";
  struct Case {
    const char* name;
    std::function<ResultFFI(HeapString*)> call;
    std::int32_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"derive_pubkey hardened",
       [&](HeapString* out) {
         return velto_ed25519_derive_pubkey(cstr(share(0)), U32Array{hardened.data(), hardened.size()}, out);
       },
       -11, kDerivationKind + ", Context: The derivation path contains an invalid derivation: `0/2147483648`"},
      {"derive_pubkey null path",
       [&](HeapString* out) { return velto_ed25519_derive_pubkey(cstr(share(0)), U32Array{nullptr, 2}, out); }, -11,
       kPathErr + "Received a slice with null pointer, but length: 2"},
      {"derive from spub hardened",
       [&](HeapString* out) {
         return velto_ed25519_derive_pubkey_from_spub(cstr(spub), U32Array{hardened.data(), hardened.size()}, out);
       },
       -11, kDerivationKind},
      {"spub given an spriv",
       [&](HeapString* out) { return velto_ed25519_derive_pubkey_from_spub(cstr(spriv), U32Array{nullptr, 0}, out); },
       -18,
       "Error Kind: Invalid Extended Public Key(spub) string, Context: Invalid Spub version, expected: 420BD3A, found: "
       "420B900"},
      {"spriv given an spub",
       [&](HeapString* out) {
         return velto_ed25519_derive_private_key_from_spriv(cstr(spub), U32Array{nullptr, 0}, out);
       },
       -13,
       "Error Kind: Invalid Extended Private Key(spriv) string, Context: Executor Failed: `Invalid version: 69254458, "
       "expected: 69253376`"},
      {"spriv hardened",
       [&](HeapString* out) {
         return velto_ed25519_derive_private_key_from_spriv(cstr(spriv), U32Array{hardened.data(), hardened.size()},
                                                            out);
       },
       -11, kDerivationKind},
      {"export id of a bad share", [&](HeapString* out) { return velto_ed25519_get_export_id(cstr("zz"), out); }, -3,
       kShareErr + "Invalid hex encoding"},
      {"null out", [&](HeapString*) { return velto_ed25519_get_spub(cstr(share(0)), nullptr); }, -253,
       kNullCallback},
      {"null out after a bad path",
       [&](HeapString*) { return velto_ed25519_derive_pubkey(cstr(share(0)), U32Array{nullptr, 1}, nullptr); }, -11,
       kPathErr + "Received a slice with null pointer, but length: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = local(c.call);
    EXPECT_EQ(r.result.code, c.code);
    EXPECT_EQ(r.result.message, c.message);
    // No case writes text to the output on failure.
    EXPECT_TRUE(r.text.empty());
  }
}

TEST_F(Ed25519Ops, OfflineExportRefusals) {
  const std::string too_few = "Executor Failed: `Invalid amount of secret shares for recovery, must provide at least ";
  // Another key, and a share of this key whose secret was moved: same key
  // and chain code, not on the sharing.
  const Identity solo = new_identity();
  const auto other = run_room(*relay_, {kCalls.keygen(solo, {}, 1, 1)});
  expect_all_succeeded(other);
  auto moved = decode_share(share(1));
  // Adding one to the secret keeps the key and chain code but moves the share off the sharing
  // polynomial.
  std::get<frost::FrostKeyShare>(moved.key_share).secret_share += crypto::EdScalar::one();
  const std::string moved_text = ed25519_share_encode(moved);

  struct Case {
    const char* name;
    std::vector<std::string> shares;
    std::string context;
  };
  const std::vector<Case> cases = {
      {"none", {}, too_few + "1 secret shares, found: 0`"},
      {"the same share twice", {share(0), share(0)},
       "Duplicate secret shares, some of the secret shares provided are the same share."},
      {"t - 1", {share(2)}, too_few + "2 secret shares, found: 1`"},
      {"two keys", {share(0), *other[0].second},
       "Executor Failed: `Incompatible secret shares, provided secret shares are not of the same public key, all "
       "provided secret shares must be from the same keygen operation (be shares of the same public key).`"},
      {"off the sharing", {share(0), moved_text}, "Executor Failed: `The private key is invalid`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = offline_export(c.shares);
    EXPECT_EQ(r.result.code, -8);
    EXPECT_EQ(r.result.message, kExecutorError + c.context);
  }
  // A null array with a count of 3 is read as no shares, as with the "none" case.
  const auto null_array = local([](HeapString* out) {
    return velto_ed25519_offline_export_full_private_key(ConstStrArray{nullptr, 3}, out);
  });
  EXPECT_EQ(null_array.result.message, kExecutorError + too_few + "1 secret shares, found: 0`");
  // All n shares give what any t give.
  EXPECT_EQ(offline_export({share(0), share(1), share(2)}).text, offline_export({share(1), share(2)}).text);
}

// ------------------------------------------------------------ renewal

TEST_F(Ed25519Ops, RefreshKeepsKeyAndChainCodeAndRenewsSecretsAndTransportKeys) {
  const auto done = run_room(*relay_, {kCalls.refresh(share(0)), kCalls.refresh(share(1)), kCalls.refresh(share(2))});
  expect_all_succeeded(done);
  if (HasFailure()) return;
  // Each of the three parties must keep its key, chain code and party id while its secret and
  // transport key change.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(*done[i].first, group_key());
    const auto before = decode_share(share(i));
    const auto after = decode_share(*done[i].second);
    ASSERT_EQ(after.tag(), Ed25519ShareTag::Latest);
    const auto& k0 = key_share_of(before);
    const auto& k1 = key_share_of(after);
    EXPECT_EQ(k1.chain_code, k0.chain_code);
    EXPECT_EQ(k1.party_id, k0.party_id);
    EXPECT_EQ(k1.threshold, 2);
    EXPECT_EQ(k1.num_parties, 3);
    EXPECT_FALSE(k1.secret_share == k0.secret_share);
    // The export id follows the transport key, so a refreshed share has a new one.
    EXPECT_NE(export_id(*done[i].second), export_id(share(i)));
    // The share's own map entry must hold the share's new transport public key.
    EXPECT_EQ(after.partyid_pubkey_map.at(k1.party_id), after.transport_keypair.public_key());
    // Public derivation depends only on the key and chain code, so {3, 4} gives the same child
    // before and after.
    EXPECT_EQ(derive_pubkey(*done[i].second, {3, 4}), derive_pubkey(share(i), {3, 4}));
  }
  // The new generation rebuilds the key; old and new shares do not mix.
  EXPECT_EQ(offline_export({*done[0].second, *done[2].second}).text, offline_export({share(0), share(2)}).text);
  // Old and new secrets lie on different polynomials, so mixing them rebuilds no valid key.
  EXPECT_EQ(offline_export({*done[0].second, share(2)}).result.message,
            kExecutorError + "Executor Failed: `The private key is invalid`");
}

TEST_F(Ed25519Ops, ReshareTwoOfThreeToThreeOfFiveKeepsTheKeyAndTheNewSharesSign) {
  std::vector<Identity> fresh;
  for (int i = 0; i < 3; ++i) fresh.push_back(new_identity());
  // The new set has five members: the two remaining holders by export id, then three fresh
  // identities.
  std::vector<std::string> new_set = {export_id(share(0)), export_id(share(1))};
  for (const auto& f : fresh) new_set.push_back(f.id);

  // Share 2's holder takes no part; two remaining parties are enough for the old threshold of 2.
  std::vector<PartyCall> calls = {kCalls.reshare_remaining(share(0), new_set, 3),
                                  kCalls.reshare_remaining(share(1), new_set, 3)};
  for (const auto& f : fresh) calls.push_back(kCalls.reshare_new(f, new_set, 3));
  const auto done = run_room(*relay_, calls);
  expect_all_succeeded(done);
  if (HasFailure()) return;
  const auto old_chain = key_share_of(decode_share(share(0))).chain_code;
  for (const auto& c : done) {
    EXPECT_EQ(*c.first, group_key());
    const auto s = decode_share(*c.second);
    EXPECT_EQ(key_share_of(s).threshold, 3);
    EXPECT_EQ(key_share_of(s).num_parties, 5);
    EXPECT_EQ(key_share_of(s).chain_code, old_chain);
    EXPECT_EQ(s.partyid_pubkey_map.size(), 5u);
  }
  EXPECT_NE(export_id(*done[0].second), export_id(share(0)));

  const std::string message = message_hex(64, 77);
  // Three of the five new shares, meeting the new threshold of 3, sign at path {5}.
  const auto signed_ = run_room(*relay_, {sign_call(*done[1].second, message, {5}), sign_call(*done[2].second, message, {5}),
                                          sign_call(*done[4].second, message, {5})});
  expect_all_succeeded(signed_);
  if (HasFailure()) return;
  // The key is derived from an old share: resharing must not change public derivation.
  expect_valid_signature(*signed_[0].first, message, derive_pubkey(share(2), {5}));
}

// RFC 8032 test 1, as a seed and as its secret scalar (computed here with
// libsodium: the clamped lower half of SHA-512 of the seed, reduced mod l).
struct Rfc8032Key {
  std::string seed;
  std::string scalar;
  std::string public_key;
};

Rfc8032Key rfc8032_test1() {
  const auto fixtures = test::load_share_fixtures("rfc8032_ed25519.txt");
  Rfc8032Key out{fixtures.at(0).at("seed"), {}, fixtures.at(0).at("public_key")};
  const crypto::Bytes seed = unhex(out.seed);
  std::array<std::uint8_t, 64> h{};
  crypto_hash_sha512(h.data(), seed.data(), seed.size());
  // Clamping: the low three bits of byte 0 are cleared, the top two bits of byte 31 are cleared
  // and bit 6 is set.
  h[0] &= 0xF8;
  h[31] &= 0x3F;
  h[31] |= 0x40;
  // Reduce reads 64 bytes, so the upper half is zeroed to reduce only the clamped lower half.
  std::fill(h.begin() + 32, h.end(), 0);
  std::array<std::uint8_t, 32> reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), h.data());
  out.scalar = crypto::hex_encode(reduced);
  return out;
}

TEST_F(Ed25519Ops, ImportGivesThePublishedPublicKey) {
  const Rfc8032Key key = rfc8032_test1();
  struct Case {
    const char* name;
    std::string key_hex;
    std::uint8_t is_raw;
  };
  // is_raw 0 treats the key text as an RFC 8032 seed and 1 as a scalar already derived from it;
  // both must give the same key.
  for (const Case& c : {Case{"seed", key.seed, 0}, Case{"raw scalar", key.scalar, 1}}) {
    SCOPED_TRACE(c.name);
    const Identity importer = new_identity();
    const Identity recipient = new_identity();
    // The importer leaves itself out of its list: it is added.
    const auto done = run_room(*relay_, {kCalls.import_importer(importer, {recipient.id}, 2, c.key_hex, c.is_raw),
                                         kCalls.import_recipient(recipient, {importer.id, recipient.id}, 2)});
    expect_all_succeeded(done);
    if (HasFailure()) continue;
    for (const auto& d : done) {
      EXPECT_EQ(*d.first, key.public_key);
      const auto s = decode_share(*d.second);
      // An imported key has no chain code, so it is all zeros.
      EXPECT_EQ(key_share_of(s).chain_code, crypto::ByteArray<32>{});
      EXPECT_EQ(key_share_of(s).threshold, 2);
    }
    // Rebuilding from both shares must give the published public key, which shows the shares carry
    // the imported scalar.
    EXPECT_EQ(spriv_public_key_hex(offline_export({*done[0].second, *done[1].second}).text), key.public_key);
  }
  // Alone, with a flag byte other than 0 and 1: a seed.
  const Identity solo = new_identity();
  // A flag byte of 2 is treated as a seed and still gives the published key.
  const auto alone = run_room(*relay_, {kCalls.import_importer(solo, {}, 1, key.seed, 2)});
  expect_all_succeeded(alone);
  if (!HasFailure()) {
    EXPECT_EQ(*alone[0].first, key.public_key);
  }
}

TEST_F(Ed25519Ops, AnUnusableRawKeyFailsTheImporter) {
  const Identity solo = new_identity();
  const std::string order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";  // l, LE
  // Both l and zero are rejected, since neither is a usable non-zero scalar below l.
  for (const std::string& raw : {order, std::string(64, '0')}) {
    expect_all_failed(run_room(*relay_, {kCalls.import_importer(solo, {}, 1, raw, 1)}),
                      "Received an error from new_full_private_key");
  }
}

// ------------------------------------------------------------ faults that must fail in order

// A share whose own party id is not that of its own map entry, or whose
// threshold exceeds its party count: refused before the room.
std::string crafted(const std::string& share_text, bool wrong_id) {
  auto s = decode_share(share_text);
  auto& key = std::get<frost::FrostKeyShare>(s.key_share);
  if (wrong_id) {
    // With ids 1..3 this maps 1 to 2, 2 to 3 and 3 to 1, so the new id always differs from the one
    // in the share's map entry.
    key.party_id = PartyId::unchecked(key.party_id.value() % 3 + 1);
  } else {
    // A threshold of 4 exceeds the share's 3 parties.
    key.threshold = 4;
  }
  return ed25519_share_encode(s);
}

TEST_F(Ed25519Ops, FaultsFailEveryPartyInOrder) {
  // Keygen and import with t 3 and n 2 fail with this text.
  const std::string kThreshold = "Executor Failed: `Threshold 3 is greater than the number of parties 2`";
  const std::string kSync = "Public key and chaincode synchronization failed";
  const Identity a = new_identity();
  const Identity b = new_identity();
  const Identity c = new_identity();
  const std::string wrong_id = crafted(share(0), true);
  const std::string too_high = crafted(share(0), false);
  const std::string m = message_hex(16, 3);
  const std::vector<std::string> reshare_set = {export_id(share(0)), export_id(share(1)), a.id};

  struct Case {
    const char* name;
    std::vector<PartyCall> parties;
    std::string context;
  };
  // Every case fails all parties with one shared text, which also fixes which check runs first.
  const std::vector<Case> cases = {
      {"keygen t > n", {kCalls.keygen(a, {b.id}, 2, 3), kCalls.keygen(b, {a.id}, 2, 3)}, kThreshold},
      {"reshare t' > n'",
       {kCalls.reshare_remaining(share(0), reshare_set, 4), kCalls.reshare_remaining(share(1), reshare_set, 4),
        kCalls.reshare_new(a, reshare_set, 4)},
       "Executor Failed: `Threshold 4 is greater than the number of parties 3`"},
      {"import t > n", {kCalls.import_importer(a, {b.id}, 3, std::string(64, '1'), 0), kCalls.import_recipient(b, {a.id}, 3)},
       kThreshold},
      {"export to a holder outside the session",
       {kCalls.export_key(share(0), ids_[1].id), kCalls.export_key(share(2), ids_[1].id)},
       "The provided public key(`" + ids_[1].id + "`) doesn't exist in the party list"},
      // Too few parties as well: the party count is checked first.
      {"export to a holder outside a session below the threshold", {kCalls.export_key(share(0), ids_[1].id)},
       "Executor Failed: `Invalid amount of secret shares for recovery, must provide at least 2 secret shares, "
       "found: 1`"},
      {"reshare without a holder of the key", {kCalls.reshare_new(b, {b.id, c.id}, 2), kCalls.reshare_new(c, {b.id, c.id}, 2)},
       kSync},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    expect_all_failed(run_room(*relay_, k.parties), k.context);
  }
  expect_reshare_checks_in_order(a);
  // A share that cannot belong to its key is refused when it is read, before
  // any session: -3, no callback.
  struct Refused {
    const char* name;
    const std::string& share;
    PartyCall call;
  };
  const std::vector<Refused> refused = {
      {"sign with a share of the wrong id", wrong_id, sign_call(wrong_id, m, {})},
      {"sign with t > n", too_high, sign_call(too_high, m, {})},
      {"export with a share of the wrong id", wrong_id, kCalls.export_key(wrong_id, ids_[0].id)},
      {"refresh with t > n", too_high, kCalls.refresh(too_high)},
      {"reshare with a share of the wrong id", wrong_id, kCalls.reshare_remaining(wrong_id, reshare_set, 2)},
  };
  for (const Refused& k : refused) {
    SCOPED_TRACE(k.name);
    // The checked decode gives the exact text that each refused call must report with code -3 and
    // no callback.
    const auto checked = ed25519_share_decode_checked(k.share);
    ASSERT_FALSE(checked);
    testing::expect_share_refused(k.call, checked.error().display());
  }
}

TEST_F(Ed25519Ops, PeersFromVersion110AreServedAndOlderOnesRefused) {
  const Identity a = new_identity();
  const Identity b = new_identity();
  auto key_of = [](const Identity& id) {
    // Turns an identity id into its 32-byte key for the announce seam, or all zeros when it is not
    // a 32-byte Base58 value.
    auto raw = crypto::base58_decode(id.id);
    crypto::ByteArray<32> k{};
    if (raw && raw->size() == 32) std::copy(raw->begin(), raw->end(), k.begin());
    return k;
  };
  {
    // Within this scope b announces version 1.1.0, which is still served.
    testing::ScopedAnnouncedVersion old_peer(key_of(b), wire_code(Version::V1_1_0));
    expect_all_succeeded(run_room(*relay_, {kCalls.keygen(a, {b.id}, 2, 2), kCalls.keygen(b, {a.id}, 2, 2)}));
  }
  {
    // Announcing 1.0.3 makes every party fail with the deprecation text.
    testing::ScopedAnnouncedVersion older_peer(key_of(b), wire_code(Version::V1_0_3));
    expect_all_failed(run_room(*relay_, {kCalls.keygen(a, {b.id}, 2, 2), kCalls.keygen(b, {a.id}, 2, 2)}),
                      "Another party uses a deprecated version: v1.0.3");
  }
}

// ------------------------------------------------------------ refusals

TEST_F(Ed25519Ops, ArgumentRefusals) {
  const Identity me = new_identity();
  // The empty id decodes to zero bytes and fails the 32-byte length check.
  const std::vector<std::string> bad_ids_texts = {me.id, ""};
  const auto bad_ids = cstrs(bad_ids_texts);
  const std::string odd = "abc";
  const std::string bad_char = "0g";
  const std::string key63(63, '1');
  const std::string key64(64, '1');
  const std::string bad_host = "relay.example/x";
  const ConstStrArray no_ids{nullptr, 0};
  const auto single = &CallbackRecorder::single_cb;
  const auto dbl = &CallbackRecorder::double_cb;
  // Several cases pass two bad arguments; the expected code shows which check runs first: the
  // message before the share, the host before the room, and the ids before the private key.
  expect_refusals({
      {"sign: odd message",
       [&](void* ctx) {
         return velto_ed25519_sign(cstr("zz"), cstr(odd), cstr(kRoom), cstr(kHost), U32Array{nullptr, 0}, single, ctx);
       },
       -4, kMessageErr + "Odd number of digits"},
      {"sign: bad character before a bad share",
       [&](void* ctx) {
         return velto_ed25519_sign(cstr("zz"), cstr(bad_char), cstr(kRoom), cstr(kHost), U32Array{nullptr, 0}, single,
                                   ctx);
       },
       -4, kMessageErr + "Invalid character 'g' at position 1"},
      {"sign: path null with count 2",
       [&](void* ctx) {
         return velto_ed25519_sign(cstr(share(0)), cstr(""), cstr(kRoom), cstr(kHost), U32Array{nullptr, 2}, single,
                                   ctx);
       },
       -11, kPathErr + "Received a slice with null pointer, but length: 2"},
      {"sign: null callback",
       [&](void*) {
         return velto_ed25519_sign(cstr(share(0)), cstr(""), cstr(kRoom), cstr(kHost), U32Array{nullptr, 0}, nullptr,
                                   nullptr);
       },
       -253, kNullCallback},
      {"keygen: n 0",
       [&](void* ctx) {
         // A party count of 0 is outside 1..=8192.
         return velto_ed25519_keygen(0, 1, cstr(me.secret), cstr(kRoom), cstr(kHost), no_ids, dbl, ctx);
       },
       -6, kCountErr + "0 (must be between 1..=8192)"},
      {"keygen: bad host and room",
       [&](void* ctx) { return velto_ed25519_keygen(1, 1, cstr(me.secret), cstr(odd), cstr(bad_host), no_ids, dbl, ctx); },
       -2, kHostErr + "invalid uri character"},
      {"importer: a bad id before a bad key",
       [&](void* ctx) {
         return velto_ed25519_import_private_key_importer(1, cstr(key63), cstr(me.secret), cstr(kRoom), cstr(kHost),
                                                          ConstStrArray{bad_ids.data(), bad_ids.size()}, 0, dbl, ctx);
       },
       -10, kKeygenIdErr + "Invalid key length, expected 32 bytes, found: 0"},
      {"importer: 63 digits",
       [&](void* ctx) {
         return velto_ed25519_import_private_key_importer(1, cstr(key63), cstr(me.secret), cstr(kRoom), cstr(kHost),
                                                          no_ids, 1, dbl, ctx);
       },
       -15,
       "Error Kind: Invalid private key: must be a hex string of length exactly 64, Context: Invalid Hex length, "
       "expected 64 hex chars, found: 63"},
      {"export: empty receiver",
       [&](void* ctx) {
         return velto_ed25519_export_full_private_key(cstr(share(0)), cstr(""), cstr(kRoom), cstr(kHost), single, ctx);
       },
       -10, kKeygenIdErr + "Invalid key length, expected 32 bytes, found: 0"},
      {"refresh: bad share",
       [&](void* ctx) { return velto_ed25519_refresh(cstr("zz"), dbl, ctx, cstr(kRoom), cstr(kHost)); }, -3,
       kShareErr + "Invalid hex encoding"},
      {"reshare remaining: threshold 0",
       [&](void* ctx) {
         return velto_ed25519_reshare_remaining_party(0, cstr(share(0)), no_ids, cstr(kRoom), cstr(kHost), dbl, ctx);
       },
       -6, kCountErr + "0 (must be between 1..=8192)"},
      {"reshare new: bad keygen secret",
       [&](void* ctx) {
         return velto_ed25519_reshare_new_party(2, cstr(odd), no_ids, cstr(kRoom), cstr(kHost), dbl, ctx);
       },
       -9, kKeypairErr + "Invalid keypair length, expected 64 hex chars, found: 3"},
      {"recipient: bad room",
       [&](void* ctx) {
         // The room text must be hex, so the three-digit "abc" fails with an odd digit count.
         return velto_ed25519_import_private_key_recipient(2, cstr(me.secret), no_ids, cstr(odd), cstr(kHost), dbl,
                                                           ctx);
       },
       -1, kRoomErr + "Odd number of digits"},
      {"importer: null callback",
       [&](void*) {
         return velto_ed25519_import_private_key_importer(1, cstr(key64), cstr(me.secret), cstr(kRoom), cstr(kHost),
                                                          no_ids, 0, nullptr, nullptr);
       },
       -253, kNullCallback},
  });
}

}  // namespace ed25519_ops_test
}  // namespace velto::executor
