// The exportable Ed25519 operations driven as a C caller drives them: every
// party is a call in this process with its own identity and callback
// recorder, all meeting in rooms of the local relay on loopback. Keys,
// signatures and seeds are checked with libsodium (RFC 8032 key of a seed,
// signature verification), the BLAKE3 reference library (the seed mask) and
// libsecp256k1 (the commitment of the masked seed), not with the library's
// own code.
#include <blake3.h>
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/codec.hpp"
#include "crypto/secp256k1.hpp"
#include "executor/bindings/velto.h"
#include "executor/records/ed25519_share.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/testing/local_relay.hpp"
#include "executor/tests/announce_seam.hpp"
#include "executor/tests/message_limit_seam.hpp"
#include "executor/tests/party_checks.hpp"
#include "executor/tests/refusals.hpp"

namespace velto::executor {
namespace exportable_ed25519_ops_test {

using testing::CallbackRecorder;
using testing::Completion;
using testing::cstr;
using testing::cstrs;
using testing::Identity;
using testing::kExecutorError;
using testing::local_text;
using testing::LocalRelay;
using testing::new_identity;
using testing::take;

// ------------------------------------------------------------ parties

// Starts one party's call in `room`, reporting to `rec`; returns the call's
// result record.
using Start = std::function<ResultFFI(const std::string& room, CallbackRecorder* rec)>;

// Every party's call in one new room, side by side; each accepted.
std::vector<Completion> run_room(LocalRelay& relay, const std::vector<Start>& parties) {
  // Sizes the new room to the number of parties, so each Start given must be one participant. A
  // fresh room on every call keeps the steps of different tests apart on the one shared relay.
  const std::string room = relay.new_room(static_cast<std::uint16_t>(parties.size()));
  // Each recorder lives on the heap, so the pointer handed to `start` stays valid when `recs`
  // grows and reallocates. The vector owns the recorders until run_room returns, which is after
  // each completion was collected.
  std::vector<std::unique_ptr<CallbackRecorder>> recs;
  for (const auto& start : parties) {
    recs.push_back(std::make_unique<CallbackRecorder>());
    // Every call is started before any completion is awaited, because each party's protocol needs
    // the others present in the room. The immediate return only says whether the call was
    // accepted; the protocol's outcome comes later through the recorder.
    const auto r = take(start(room, recs.back().get()));
    EXPECT_EQ(r.code, 0) << r.message;
  }
  std::vector<Completion> out;
  // Completions are gathered in the order of `parties`, so out[i] belongs to parties[i] whatever
  // order the calls finish in.
  for (auto& rec : recs) out.push_back(testing::wait_one(*rec));
  return out;
}

// The sampler calls sample_key and every other party calls receive_key, with identical arguments.
// `relay` and `self` are captured by reference and must outlive the returned Start; `ids` is moved
// into the lambda.
Start keygen_call(LocalRelay& relay, bool sampler, const Identity& self, std::vector<std::string> ids,
                  std::uint16_t n, std::uint16_t t) {
  return [&relay, sampler, &self, ids = std::move(ids), n, t](const std::string& room, CallbackRecorder* rec) {
    const auto list = cstrs(ids);
    const ConstStrArray array{list.data(), list.size()};
    auto fn = sampler ? &velto_exportable_ed25519_sample_key : &velto_exportable_ed25519_receive_key;
    // The double callback delivers two texts; keygen reads the first as the public key and the
    // second as the party's share.
    return fn(n, t, cstr(self.secret), cstr(room), cstr(relay.host()), array, &CallbackRecorder::double_cb, rec);
  };
}

// The share is captured by reference, so the string it names must outlive the Start; the message
// is copied in as the hex text the tests pass.
Start sign_call(LocalRelay& relay, const std::string& share, std::string message) {
  return [&relay, &share, message = std::move(message)](const std::string& room, CallbackRecorder* rec) {
    return velto_exportable_ed25519_sign(cstr(share), cstr(message), cstr(room), cstr(relay.host()),
                                         &CallbackRecorder::single_cb, rec);
  };
}

// Every holder passes the same receiver id `to`; as exported() checks, only the receiver's
// completion carries the key text.
Start export_call(LocalRelay& relay, const std::string& share, std::string to) {
  return [&relay, &share, to = std::move(to)](const std::string& room, CallbackRecorder* rec) {
    return velto_exportable_ed25519_export_full_private_key(cstr(share), cstr(to), cstr(room), cstr(relay.host()),
                                                            &CallbackRecorder::single_cb, rec);
  };
}

// Refresh takes its callback and recorder before room and host, unlike the other calls; its double
// completion gives the public key and the refreshed share.
Start refresh_call(LocalRelay& relay, const std::string& share) {
  return [&relay, &share](const std::string& room, CallbackRecorder* rec) {
    return velto_exportable_ed25519_refresh(cstr(share), &CallbackRecorder::double_cb, rec, cstr(room),
                                            cstr(relay.host()));
  };
}

// Both read a field straight out of a share text through local_text, with no room or relay
// involved.
std::string export_id(const std::string& share) { return local_text(&velto_exportable_ed25519_get_export_id, share); }
std::string pubkey(const std::string& share) { return local_text(&velto_exportable_ed25519_get_pubkey, share); }

// The offline export of `shares` in the given order: (result, text).
std::pair<testing::Result, std::string> offline_export(const std::vector<std::string>& shares) {
  const auto list = cstrs(shares);
  // `out` starts null and empty. On a refusal it stays that way, which the last test checks, so
  // the text built from it is then empty.
  HeapString out{nullptr, 0};
  const auto r = take(velto_exportable_ed25519_offline_export_full_private_key(ConstStrArray{list.data(), list.size()},
                                                                              &out));
  // The library-owned bytes are copied first; only then is the buffer handed back to
  // velto_dealloc_heap_string with its own length.
  std::string text(reinterpret_cast<const char*>(out.ptr), out.len);
  velto_dealloc_heap_string(out.ptr, out.len);
  return {r, text};
}

ExportableEd25519StorableSecretShare decode(const std::string& text) {
  // A share text that fails to decode is recorded as a failure, showing the offending text.
  auto s = exportable_ed25519_share_decode(text);
  EXPECT_TRUE(s.has_value()) << text;
  return std::move(*s);
}

// ------------------------------------------------------------ independent checks

crypto::Bytes unhex(const std::string& text) {
  // On malformed hex the failure is recorded and an empty buffer returned. A signature or key that
  // is not hex thus reaches sodium_verifies with size 0 and is rejected there.
  auto b = crypto::hex_decode(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b.value_or(crypto::Bytes{});
}

// RFC 8032 public key of a seed (libsodium).
std::string sodium_public_key(const crypto::Bytes& seed) {
  // Buffer sizes come from libsodium's constants: a 32-byte public key and a 64-byte secret key.
  // Only the public key is returned, hex-encoded to 64 characters.
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  EXPECT_EQ(seed.size(), 32u);
  // crypto_sign_seed_keypair derives the pair deterministically from the 32-byte seed, so equal
  // seeds always give equal public keys.
  EXPECT_EQ(crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()), 0);
  return crypto::hex_encode(crypto::ByteSpan(pk.data(), pk.size()));
}

bool sodium_verifies(const std::string& signature_hex, const crypto::Bytes& message, const std::string& key_hex) {
  const crypto::Bytes sig = unhex(signature_hex);
  const crypto::Bytes key = unhex(key_hex);
  // Wrong sizes return false before libsodium is called, because it reads exactly 64 signature
  // bytes and 32 key bytes. For example, the empty string a missing signature turns into stops
  // here.
  if (sig.size() != 64 || key.size() != 32) return false;
  // The message is passed separately from the signature, so an empty message of size 0 is verified
  // the same way as any other.
  return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.data()) == 0;
}

// (seed XOR BLAKE3-derive-key(context, public key))·G, compressed
// (libsecp256k1 and the BLAKE3 reference library).
std::string masked_seed_commitment(const crypto::Bytes& seed, const crypto::Bytes& public_key) {
  // The hasher runs in BLAKE3 derive-key mode under a fixed context string and is fed only the
  // public key. Its 32 output bytes form the mask.
  blake3_hasher h;
  blake3_hasher_init_derive_key(&h, "Dhxpu thjp lgluipys C7");
  blake3_hasher_update(&h, public_key.data(), public_key.size());
  std::array<std::uint8_t, 32> masked{};
  blake3_hasher_finalize(&h, masked.data(), masked.size());
  // XORing with the seed needs `seed` to hold at least 32 bytes. The result is then used as a
  // secp256k1 secret scalar.
  for (std::size_t i = 0; i < 32; ++i) masked[i] ^= seed[i];
  secp256k1_pubkey point;
  // pubkey_create returns 1 only when the 32 bytes are a valid nonzero scalar below the group
  // order, so an unusable masked value is recorded as a failure.
  EXPECT_EQ(secp256k1_ec_pubkey_create(crypto::secp256k1_ctx(), &point, masked.data()), 1);
  std::array<std::uint8_t, 33> out{};
  std::size_t len = out.size();
  // Compressed serialisation fills all 33 bytes, which gives the 66 hex characters that are
  // compared with the share's commitment.
  secp256k1_ec_pubkey_serialize(crypto::secp256k1_ctx(), out.data(), &len, &point, SECP256K1_EC_COMPRESSED);
  return crypto::hex_encode(crypto::ByteSpan(out.data(), out.size()));
}

// The exported text: seed ‖ public key, whose seed gives that key (libsodium),
// which is `key_hex`, and whose masked seed is committed in `share`.
void expect_exported_key(const std::string& text, const std::string& key_hex, const std::string& share) {
  // 128 hex characters are 64 bytes: a 32-byte seed followed by a 32-byte public key.
  ASSERT_EQ(text.size(), 128u) << text;
  // Only lower-case hex digits pass, so an upper-case export would fail here even with the right
  // bytes.
  ASSERT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  const crypto::Bytes seed = unhex(text.substr(0, 64));
  EXPECT_EQ(text.substr(64), key_hex);
  // The seed alone must reproduce the group key through RFC 8032 derivation. This shows the text
  // is a usable private key, not just the key repeated after a copy of some seed.
  EXPECT_EQ(sodium_public_key(seed), key_hex);
  const auto decoded = decode(share);
  // The share's preimage commitment must match the one computed independently from this seed. That
  // ties the exported seed to the share it was exported from.
  EXPECT_EQ(crypto::hex_encode(decoded.key_share.preimage_share.commitment.to_compressed()),
            masked_seed_commitment(seed, unhex(key_hex)));
}

// ------------------------------------------------------------ fixture

class ExportableOps : public ::testing::Test {
 protected:
  // One relay serves the whole suite: it is built before the first test and deleted after the
  // last, and tests keep apart by opening a new room for each step.
  static void SetUpTestSuite() { relay_ = new LocalRelay(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }
  static LocalRelay& relay() { return *relay_; }

  // A fresh key: party 0 samples, the others receive; all pass every id.
  struct Key {
    // parties[i], results[i] and shares[i] line up by index, because run_room returns completions
    // in the order the calls were given.
    std::vector<Identity> parties;
    std::vector<Completion> results;
    std::vector<std::string> shares;
    // Taken from party 0's completion; the tests compare every other party's reported key against
    // it.
    std::string public_key;
  };
  static Key keygen(std::uint16_t n, std::uint16_t t) {
    Key key;
    for (std::uint16_t i = 0; i < n; ++i) key.parties.push_back(new_identity());
    std::vector<Start> calls;
    // Party 0 samples and every other party receives. Each party gets the full id list, its own id
    // included.
    for (std::uint16_t i = 0; i < n; ++i)
      calls.push_back(keygen_call(relay(), i == 0, key.parties[i], ids_of(key.parties), n, t));
    key.results = run_room(relay(), calls);
    for (const auto& r : key.results) {
      EXPECT_EQ(r.result.code, 0) << r.result.message;
      // A missing share becomes an empty string, so the indices stay aligned; decoding it later
      // then records a failure.
      key.shares.push_back(r.second.value_or(""));
    }
    key.public_key = key.results[0].first.value_or("");
    return key;
  }

  // All given shares join one room with the same message, so the number of signers is the room
  // size.
  static std::vector<Completion> sign(const std::vector<std::string>& shares, const std::string& message) {
    std::vector<Start> calls;
    for (const auto& s : shares) calls.push_back(sign_call(relay(), s, message));
    return run_room(relay(), calls);
  }

  static std::vector<Completion> export_to(const std::vector<std::string>& shares, const std::string& to) {
    std::vector<Start> calls;
    for (const auto& s : shares) calls.push_back(export_call(relay(), s, to));
    return run_room(relay(), calls);
  }

  // The exported text at the receiver `to` (every other party gets none).
  static std::string exported(const std::vector<std::string>& shares, const std::string& to) {
    std::string text;
    for (const auto& c : export_to(shares, to)) {
      EXPECT_EQ(c.result.code, 0) << c.result.message;
      // Only a completion with a first text counts as the receiver's. A second such completion is
      // recorded as a failure, and an empty return means no party got text.
      if (c.first) {
        EXPECT_TRUE(text.empty()) << "two receivers";
        text = *c.first;
      }
    }
    return text;
  }

  static LocalRelay* relay_;
};

// The static pointer starts null and is set only by SetUpTestSuite.
LocalRelay* ExportableOps::relay_ = nullptr;

// ------------------------------------------------------------ key generation, signing, export

TEST_F(ExportableOps, SampledKeySignsAndExportsItsSeed) {
  // The cases go from a single party, (1,1), up to five parties with threshold 3. Where t equals
  // n, the first and last t signers are the same set.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{1, 1}, {2, 2}, {3, 2}, {5, 3}};
  for (const auto& [n, t] : cases) {
    SCOPED_TRACE("n=" + std::to_string(n) + " t=" + std::to_string(t));
    const Key key = keygen(n, t);
    // An Ed25519 public key is 32 bytes, which is 64 hex characters.
    ASSERT_EQ(key.public_key.size(), 64u);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(key.results[i].first.value_or(""), key.public_key);
      EXPECT_EQ(pubkey(key.shares[i]), key.public_key);
      // Right after key generation the export id is the keygen id.
      EXPECT_EQ(export_id(key.shares[i]), key.parties[i].id);
      const auto s = decode(key.shares[i]);
      // A sampled key carries an all-zero chain code.
      EXPECT_EQ(s.key_share.key_share.chain_code, crypto::ByteArray<32>{});
      EXPECT_EQ(s.key_share.key_share.threshold, t);
      EXPECT_EQ(s.key_share.key_share.num_parties, n);
      // Inside one share, the preimage share and the key share carry the same party id.
      EXPECT_EQ(s.key_share.preimage_share.party_id, s.key_share.key_share.party_id);
      EXPECT_EQ(s.partyid_pubkey_map.size(), n);
    }

    // The first t and the last t shares sign; libsodium verifies.
    const std::string message = "48656c6c6f2c20" + std::to_string(n) + "0";
    for (const bool last : {false, true}) {
      // For n=5 and t=3, the signers are shares 0..2 and then shares 2..4; when n equals t, both
      // runs use every share.
      const std::vector<std::string> signers(last ? key.shares.end() - t : key.shares.begin(),
                                             last ? key.shares.end() : key.shares.begin() + t);
      const auto sigs = sign(signers, message);
      for (const auto& c : sigs) {
        ASSERT_EQ(c.result.code, 0) << c.result.message;
        ASSERT_TRUE(c.first.has_value());
        // A 64-byte Ed25519 signature is 128 hex characters.
        EXPECT_EQ(c.first->size(), 128u);
        EXPECT_TRUE(sodium_verifies(*c.first, unhex(message), key.public_key)) << *c.first;
      }
    }

    // Export to each party in turn: the same seed, whose key is the group key.
    std::set<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) {
      // The text exported to party i is checked against party i's own share commitment.
      const std::string text = exported(key.shares, key.parties[i].id);
      expect_exported_key(text, key.public_key, key.shares[i]);
      texts.insert(text);
    }
    // One distinct text across all receivers means every export gave the same seed.
    EXPECT_EQ(texts.size(), 1u);

    // Offline export of t shares, in two orders, gives the same text.
    std::vector<std::string> some(key.shares.end() - t, key.shares.end());
    const auto forward = offline_export(some);
    std::reverse(some.begin(), some.end());
    const auto backward = offline_export(some);
    EXPECT_EQ(forward.first.code, 0) << forward.first.message;
    EXPECT_EQ(backward.first.code, 0) << backward.first.message;
    // The offline result must equal the text that every online export produced.
    EXPECT_EQ(forward.second, *texts.begin());
    EXPECT_EQ(backward.second, *texts.begin());
  }
}

TEST_F(ExportableOps, MessagesOfAnyEvenLengthAndEitherCase) {
  const Key key = keygen(2, 2);
  // The cases are the empty message and an upper-case one. The second string of each pair is the
  // same bytes in lower case, which is what unhex decodes for libsodium.
  const std::pair<std::string, std::string> cases[] = {{"", ""}, {"ABCDEF00", "abcdef00"}};
  for (const auto& [given, bytes] : cases) {
    SCOPED_TRACE(given);
    // Both holders sign the given text exactly as written, so the library itself must accept the
    // upper-case form.
    for (const auto& c : sign(key.shares, given)) {
      ASSERT_EQ(c.result.code, 0) << c.result.message;
      EXPECT_TRUE(sodium_verifies(c.first.value_or(""), unhex(bytes), key.public_key));
    }
  }
}

TEST_F(ExportableOps, KeyGenerationNeedsExactlyOneSamplerAndAThresholdThatFits) {
  struct Case {
    const char* name;
    std::vector<bool> samplers;
    std::uint16_t t;
    std::string context;
  };
  // In each case every party fails, with the full message shown next to it.
  const Case cases[] = {
      {"no sampler", {false, false, false}, 2, "Executor Failed: `Insufficient shares`"},
      {"two samplers", {true, true, false}, 2, "Executor Failed: `Error in broadcast: Cheating detected`"},
      {"threshold above the party count", {true, false}, 3,
       "Executor Failed: `Threshold 3 is greater than the number of parties 2`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The party count comes from the samplers list: 3, 3 and 2, with thresholds 2, 2 and 3.
    const auto n = static_cast<std::uint16_t>(c.samplers.size());
    std::vector<Identity> parties;
    for (std::uint16_t i = 0; i < n; ++i) parties.push_back(new_identity());
    std::vector<Start> calls;
    for (std::uint16_t i = 0; i < n; ++i)
      calls.push_back(keygen_call(relay(), c.samplers[i], parties[i], ids_of(parties), n, c.t));
    for (const auto& r : run_room(relay(), calls)) {
      // Every party, not only the one at fault, gets code -8 with the full message and neither
      // text.
      EXPECT_EQ(r.result.code, -8);
      EXPECT_EQ(r.result.message, kExecutorError + c.context);
      EXPECT_FALSE(r.first.has_value());
      EXPECT_FALSE(r.second.has_value());
    }
  }
}

// ------------------------------------------------------------ export failures

TEST_F(ExportableOps, ExportFailures) {
  // Three parties with threshold 2.
  const Key key = keygen(3, 2);
  {
    SCOPED_TRACE("receiver outside the room");
    const std::string absent = key.parties[2].id;
    // Only parties 0 and 1 join, while party 2, the receiver, stays out of the room; both joined
    // parties fail with the message below.
    for (const auto& c : export_to({key.shares[0], key.shares[1]}, absent)) {
      EXPECT_EQ(c.result.code, -8);
      EXPECT_EQ(c.result.message,
                kExecutorError + "The provided public key(`" + absent + "`) doesn't exist in the party list");
    }
  }
  {
    SCOPED_TRACE("receiver of no share: refused before any room");
    const Identity stranger = new_identity();
    CallbackRecorder rec;
    // The room id here is not one the relay handed out. The call is still accepted with code 0 and
    // the refusal comes through the callback, unlike the share refusal further down, which comes
    // back as the return code.
    const auto r = take(velto_exportable_ed25519_export_full_private_key(
        cstr(key.shares[0]), cstr(stranger.id), cstr("00000000000000000000000000000000"), cstr(relay().host()),
        &CallbackRecorder::single_cb, &rec));
    ASSERT_EQ(r.code, 0) << r.message;
    const auto calls = rec.wait_for(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result.message,
              kExecutorError + "The provided public key(`" + stranger.id + "`) doesn't exist in the party list");
  }
  {
    SCOPED_TRACE("one holder of a 2-of-3 key");
    // A room of one: a single share is below threshold 2 even when it exports to itself.
    const auto alone = export_to({key.shares[0]}, key.parties[0].id);
    EXPECT_EQ(alone[0].result.code, -8);
    EXPECT_EQ(alone[0].result.message, kExecutorError + "Executor Failed: `Insufficient shares to reconstruct`");
  }
  {
    // Too few parties and no receiver: the receiver's absence is found first.
    SCOPED_TRACE("one holder of a 2-of-3 key, without the receiver");
    const std::string absent = key.parties[2].id;
    // Here both conditions fail, and the expected message is the receiver's, not the share
    // count's.
    const auto alone = export_to({key.shares[0]}, absent);
    EXPECT_EQ(alone[0].result.code, -8);
    EXPECT_EQ(alone[0].result.message,
              kExecutorError + "The provided public key(`" + absent + "`) doesn't exist in the party list");
  }
}

// ------------------------------------------------------------ refresh, reshare, import

TEST_F(ExportableOps, RefreshAndReshareKeepTheKeyAndTheSeed) {
  const Key key = keygen(3, 2);
  // The seed is exported before refreshing, and the text after refresh and reshare is compared
  // against it.
  const std::string seed_text = exported(key.shares, key.parties[0].id);
  ASSERT_EQ(seed_text.size(), 128u);

  std::vector<Start> refresh_calls;
  for (const auto& s : key.shares) refresh_calls.push_back(refresh_call(relay(), s));
  // All three holders refresh together in one room.
  const auto refreshed = run_room(relay(), refresh_calls);
  std::vector<std::string> shares;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(refreshed[i].result.code, 0) << refreshed[i].result.message;
    EXPECT_EQ(refreshed[i].first.value_or(""), key.public_key);
    shares.push_back(refreshed[i].second.value_or(""));
    const auto before = decode(key.shares[i]);
    const auto after = decode(shares.back());
    EXPECT_EQ(after.key_share.key_share.party_id, before.key_share.key_share.party_id);
    EXPECT_EQ(after.key_share.key_share.threshold, 2);
    // The secret share changes while the public key and party id stay the same.
    EXPECT_FALSE(after.key_share.key_share.secret_share == before.key_share.key_share.secret_share);
    // Refresh gives the share a new export id, which is why the reshare below lists holders by the
    // export_id of their current share.
    EXPECT_NE(export_id(shares.back()), key.parties[i].id);
    // After refresh, the party map under the share's own id holds its own transport key; the sign
    // refusal test later breaks exactly this entry.
    EXPECT_EQ(after.partyid_pubkey_map.at(after.key_share.key_share.party_id),
              after.transport_keypair.public_key());
  }

  // (2 of 3) -> (3 of 5): the three holders remain, two parties are new.
  std::vector<Identity> newcomers{new_identity(), new_identity()};
  std::vector<std::string> ids;
  // The three holders come first, then the two newcomers. reshare_calls follows the same order, so
  // reshared[0..2] are holders and reshared[3..4] are newcomers.
  for (const auto& s : shares) ids.push_back(export_id(s));
  for (const auto& p : newcomers) ids.push_back(p.id);
  std::vector<Start> reshare_calls;
  for (const auto& s : shares) {
    // `s` is copied, so each closure holds its own share text; `ids` and the relay are taken by
    // reference and outlive run_room.
    reshare_calls.push_back([&, s](const std::string& room, CallbackRecorder* rec) {
      const auto list = cstrs(ids);
      // The first argument is the new threshold, 3.
      return velto_exportable_ed25519_reshare_remaining_party(3, cstr(s), ConstStrArray{list.data(), list.size()},
                                                              cstr(room), cstr(relay().host()),
                                                              &CallbackRecorder::double_cb, rec);
    });
  }
  for (const auto& p : newcomers) {
    // `p` is bound by reference to its element of `newcomers`, which stays alive until the end of
    // the test.
    reshare_calls.push_back([&, &p = p](const std::string& room, CallbackRecorder* rec) {
      const auto list = cstrs(ids);
      // A newcomer has no share, so it passes its identity secret instead.
      return velto_exportable_ed25519_reshare_new_party(3, cstr(p.secret), ConstStrArray{list.data(), list.size()},
                                                        cstr(room), cstr(relay().host()),
                                                        &CallbackRecorder::double_cb, rec);
    });
  }
  const auto reshared = run_room(relay(), reshare_calls);
  std::vector<std::string> new_shares;
  for (const auto& r : reshared) {
    ASSERT_EQ(r.result.code, 0) << r.result.message;
    EXPECT_EQ(r.first.value_or(""), key.public_key);
    new_shares.push_back(r.second.value_or(""));
    const auto s = decode(new_shares.back());
    EXPECT_EQ(s.key_share.key_share.num_parties, 5);
    EXPECT_EQ(s.key_share.key_share.threshold, 3);
    EXPECT_EQ(s.partyid_pubkey_map.size(), 5u);
  }
  // new_shares[4] is the second newcomer's share; exporting to it must still give the seed text
  // from before refresh.
  EXPECT_EQ(exported(new_shares, export_id(new_shares[4])), seed_text);
  // Any three of the five shares, here in mixed order, rebuild the same seed offline.
  EXPECT_EQ(offline_export({new_shares[4], new_shares[0], new_shares[2]}).second, seed_text);
}

TEST_F(ExportableOps, ReshareRefusalsBeforeAnyRoom) {
  // Three of three: this key needs every old holder for a reshare.
  const Key key = keygen(3, 3);
  const Identity newcomer = new_identity();
  // The room id names no room of the relay: these fail before joining.
  const std::string room = "0123456789abcdef0123456789abcdef";
  auto remaining = [&](const std::vector<std::string>& ids) {
    const auto list = cstrs(ids);
    CallbackRecorder rec;
    // The call is accepted with code 0, and the reason comes as the message of its first callback.
    const auto r = take(velto_exportable_ed25519_reshare_remaining_party(
        2, cstr(key.shares[0]), ConstStrArray{list.data(), list.size()}, cstr(room), cstr(relay().host()),
        &CallbackRecorder::double_cb, &rec));
    EXPECT_EQ(r.code, 0) << r.message;
    return rec.wait_for(1).at(0).result.message;
  };
  // The list leaves out party 0's own id. Right after keygen that id is also its transport key, as
  // the message shows.
  EXPECT_EQ(remaining({key.parties[1].id, newcomer.id}),
            kExecutorError + "Current party missing in remaining parties, transport key: `" + key.parties[0].id + "`");
  // Two old holders, parties 0 and 1, are listed against the old threshold of 3; the expected
  // message names both counts.
  EXPECT_EQ(remaining({key.parties[0].id, key.parties[1].id, newcomer.id}),
            kExecutorError + "Insufficient number of remaining parties for reshare: `2`, need at least `3`");

  const std::vector<std::string> others{key.parties[0].id};
  const auto list = cstrs(others);
  CallbackRecorder rec;
  // The newcomer's list names only party 0 and not the newcomer itself.
  const auto r = take(velto_exportable_ed25519_reshare_new_party(2, cstr(newcomer.secret),
                                                                 ConstStrArray{list.data(), list.size()}, cstr(room),
                                                                 cstr(relay().host()), &CallbackRecorder::double_cb,
                                                                 &rec));
  ASSERT_EQ(r.code, 0) << r.message;
  EXPECT_EQ(rec.wait_for(1).at(0).result.message,
            kExecutorError + "Current party missing in remaining parties, transport key: `" + newcomer.id + "`");
}

// RFC 8032 test 1 and the committed mask vector of its seed.
struct SeedVector {
  std::string seed, public_key, masked, commitment;
};

SeedVector rfc8032_test1() {
  // The file is looked up under the directory given by VELTO_TESTDATA_DIR at build time.
  std::ifstream in(std::string(VELTO_TESTDATA_DIR) + "/exportable_ed25519_vectors.txt");
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    SeedVector v;
    // Four whitespace-separated fields are read, and only the first data line is used.
    fields >> v.seed >> v.public_key >> v.masked >> v.commitment;
    return v;
  }
  // With no data line, including a file that failed to open and so made getline fail at once, a
  // failure is recorded and empty fields are returned.
  ADD_FAILURE() << "no vector";
  return {};
}

TEST_F(ExportableOps, ImportedSeedComesBackFromAnExport) {
  const SeedVector v = rfc8032_test1();
  // Guards against a data file whose first vector is not the expected key.
  ASSERT_EQ(v.public_key, "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  std::vector<Identity> parties{new_identity(), new_identity(), new_identity()};
  // The importer lists only the others; the recipients list every id.
  std::string seed_upper = v.seed;
  // The importer is given the seed in upper case, and the export later returns v.seed as stored.
  // The final comparison therefore also covers how the library writes the seed's case.
  std::transform(seed_upper.begin(), seed_upper.end(), seed_upper.begin(), ::toupper);
  std::vector<Start> calls;
  calls.push_back([&](const std::string& room, CallbackRecorder* rec) {
    const std::vector<std::string> others{parties[1].id, parties[2].id};
    const auto list = cstrs(others);
    // The importer passes threshold 2, the seed, its own secret, and the ids of only the other two
    // parties.
    return velto_exportable_ed25519_import_private_key_importer(
        2, cstr(seed_upper), cstr(parties[0].secret), cstr(room), cstr(relay().host()),
        ConstStrArray{list.data(), list.size()}, &CallbackRecorder::double_cb, rec);
  });
  for (std::size_t i = 1; i < 3; ++i) {
    calls.push_back([&, i](const std::string& room, CallbackRecorder* rec) {
      const auto all = ids_of(parties);
      const auto list = cstrs(all);
      // Each recipient passes every id, the importer's included.
      return velto_exportable_ed25519_import_private_key_recipient(2, cstr(parties[i].secret),
                                                                   ConstStrArray{list.data(), list.size()},
                                                                   cstr(room), cstr(relay().host()),
                                                                   &CallbackRecorder::double_cb, rec);
    });
  }
  std::vector<std::string> shares;
  for (const auto& r : run_room(relay(), calls)) {
    ASSERT_EQ(r.result.code, 0) << r.result.message;
    // All three parties report the vector's public key.
    EXPECT_EQ(r.first.value_or(""), v.public_key);
    shares.push_back(r.second.value_or(""));
    const auto s = decode(shares.back());
    // The commitment in every share must equal the vector's commitment, which was computed outside
    // the library.
    EXPECT_EQ(crypto::hex_encode(s.key_share.preimage_share.commitment.to_compressed()), v.commitment);
    EXPECT_EQ(s.key_share.key_share.chain_code, crypto::ByteArray<32>{});
    EXPECT_EQ(s.key_share.key_share.num_parties, 3);
    EXPECT_EQ(s.key_share.key_share.threshold, 2);
  }
  // Exporting to a recipient, shares[1], must return the vector's seed followed by its public key.
  EXPECT_EQ(exported(shares, export_id(shares[1])), v.seed + v.public_key);
}

TEST_F(ExportableOps, ImportWithAThresholdAboveThePartyCountFailsEveryParty) {
  std::vector<Identity> parties{new_identity(), new_identity()};
  // 64 hex digits, the length of a 32-byte seed.
  const std::string seed(64, '7');
  std::vector<Start> calls;
  calls.push_back([&](const std::string& room, CallbackRecorder* rec) {
    const auto all = ids_of(parties);
    const auto list = cstrs(all);
    return velto_exportable_ed25519_import_private_key_importer(
        3, cstr(seed), cstr(parties[0].secret), cstr(room), cstr(relay().host()),
        ConstStrArray{list.data(), list.size()}, &CallbackRecorder::double_cb, rec);
  });
  calls.push_back([&](const std::string& room, CallbackRecorder* rec) {
    const auto all = ids_of(parties);
    const auto list = cstrs(all);
    return velto_exportable_ed25519_import_private_key_recipient(3, cstr(parties[1].secret),
                                                                 ConstStrArray{list.data(), list.size()},
                                                                 cstr(room), cstr(relay().host()),
                                                                 &CallbackRecorder::double_cb, rec);
  });
  // Both the importer and the recipient fail with the same threshold message.
  for (const auto& r : run_room(relay(), calls)) {
    EXPECT_EQ(r.result.code, -8);
    EXPECT_EQ(r.result.message,
              kExecutorError + "Executor Failed: `Threshold 3 is greater than the number of parties 2`");
  }
}

// ------------------------------------------------------------ disagreement

TEST_F(ExportableOps, PartiesThatDisagreeAllFail) {
  // The limit stays in effect until the test returns, so it covers both cases below.
  const testing::ScopedMessageLimit message_limit(testing::kWaitedOutMessageLimit);
  const Key key = keygen(2, 2);
  {
    SCOPED_TRACE("different messages");
    // The two holders sign "00" and "01" in one room.
    const auto results = run_room(relay(), {sign_call(relay(), key.shares[0], "00"), sign_call(relay(), key.shares[1], "01")});
    for (const auto& r : results) {
      EXPECT_EQ(r.result.code, -8);
      EXPECT_TRUE(r.result.message.starts_with(kExecutorError)) << r.result.message;
    }
    // The party whose channel set-up met the other's message names the cause.
    EXPECT_TRUE(results[0].result.message.find("mismatched parameters") != std::string::npos ||
                results[1].result.message.find("mismatched parameters") != std::string::npos)
        << results[0].result.message << "\n" << results[1].result.message;
  }
  {
    SCOPED_TRACE("a peer announcing v1.1.0");
    // The announcement is tied to party 1's transport public key for as long as `announce` is in
    // scope.
    const auto peer = decode(key.shares[1]).transport_keypair.public_key();
    testing::ScopedAnnouncedVersion announce(peer.bytes(), 4);
    // Both parties sign the same message here, so the failure comes only from the announced
    // version.
    const auto results = run_room(relay(), {sign_call(relay(), key.shares[0], "00"), sign_call(relay(), key.shares[1], "00")});
    for (const auto& r : results) {
      EXPECT_EQ(r.result.code, -8);
      EXPECT_EQ(r.result.message, kExecutorError + "Received an unexpected version: v1.1.0");
    }
  }
}

TEST_F(ExportableOps, ShareSigningUnderAnotherPartysIdIsRefusedBeforeJoining) {
  const Key key = keygen(2, 2);
  auto share = decode(key.shares[0]);
  const PartyId own = share.key_share.key_share.party_id;
  // Picks 2 when the own id is 1, and 1 otherwise. The re-encoded share then claims an id whose
  // map entry is not its own transport key.
  share.key_share.key_share.party_id = PartyId::unchecked(own.value() == 1 ? 2 : 1);
  const std::string text = exportable_ed25519_share_encode(share);
  CallbackRecorder rec;
  // Refused when the share is read: no task, no callback, no room joined.
  const auto r = take(velto_exportable_ed25519_sign(cstr(text), cstr("00"), cstr("0123456789abcdef0123456789abcdef"),
                                                    cstr(relay().host()), &CallbackRecorder::single_cb, &rec));
  // The refusal comes back as the immediate return code -3, not through the callback.
  EXPECT_EQ(r.code, -3);
  EXPECT_EQ(r.message, "Error Kind: Invalid secret Share, Context: Invalid secret share: party map does not hold the "
                       "own transport public key under party id " +
                           std::to_string(share.key_share.key_share.party_id.value()));
  EXPECT_TRUE(rec.calls().empty());
}

// ------------------------------------------------------------ offline export

TEST_F(ExportableOps, OfflineExportRefusals) {
  const Key key = keygen(3, 2);
  // A second key made independently, so its shares belong to a different key than `key`'s.
  const Key other = keygen(3, 2);
  auto altered = decode(key.shares[1]);
  // Adding one to the preimage share scalar leaves the record decodable but no longer consistent
  // with the key's public key.
  altered.key_share.preimage_share.share += crypto::Scalar::one();
  const std::string altered_text = exportable_ed25519_share_encode(altered);

  struct Case {
    const char* name;
    std::vector<std::string> shares;
    std::string context;
  };
  // Each case's reason comes back wrapped as kExecutorError followed by "Executor Failed:
  // `reason`".
  const Case cases[] = {
      {"none", {}, "Insufficient shares to reconstruct"},
      {"fewer than t", {key.shares[0]}, "Insufficient shares to reconstruct"},
      // Two records with the same party id and threshold are one share.
      {"the same share twice", {key.shares[0], key.shares[0]},
       "Repeated shares: Same share was given twice to the reconstruction function"},
      {"shares of two keys", {key.shares[0], other.shares[1]},
       "Shares do not match (should have same commitment, threshold, parties...)"},
      {"a share altered in place", {key.shares[0], altered_text},
       "Reconstruction failed - shares mismatch to the public key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [r, text] = offline_export(c.shares);
    // Each case gets code -8, and no text is returned.
    EXPECT_EQ(r.code, -8);
    EXPECT_EQ(r.message, kExecutorError + "Executor Failed: `" + c.context + "`");
    EXPECT_TRUE(text.empty());
  }

  // A null array with a count reads as none.
  HeapString out{nullptr, 0};
  // A null data pointer with a count of 3 is read as an empty list, and `out` stays null.
  const auto r = take(velto_exportable_ed25519_offline_export_full_private_key(ConstStrArray{nullptr, 3}, &out));
  EXPECT_EQ(r.message, kExecutorError + "Executor Failed: `Insufficient shares to reconstruct`");
  EXPECT_EQ(out.ptr, nullptr);
}

}  // namespace exportable_ed25519_ops_test
}  // namespace velto::executor
