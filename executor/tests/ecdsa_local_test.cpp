// The local ECDSA functions driven as a C caller drives them: check order,
// codes and texts per function, the out-pointer looked at last and left
// alone on failure, BIP32 derivation against the published test vectors,
// and the offline export against keys of real key generations (checked with
// libsecp256k1 and an independent interpolation).
#include "velto-mpc-infra/async/asio.hpp"

#include <gtest/gtest.h>
#include <secp256k1.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/codec.hpp"
#include "crypto/secp256k1.hpp"
#include "executor/records/api_type.hpp"
#include "executor/bindings/velto.h"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/tests/ecdsa_latest_util.hpp"
#include "executor/tests/local_fn.hpp"
#include "executor/tests/share_fixtures.hpp"
#include "velto-ecdsa/keys.hpp"
#include "velto-ecdsa/tests/keygen_test_util.hpp"

namespace velto::executor {
namespace ecdsa_local_test {

using testing::cstr;
using testing::take;
using namespace testing::local_fn;

// libsecp256k1's uncompressed form of a compressed key, as hex.
std::string uncompressed_hex(const std::string& compressed_hex) {
  // The key is parsed and re-serialized by libsecp256k1, so expected child keys do not rely on the
  // library's own point code.
  const auto bytes = test::unhex(compressed_hex);
  secp256k1_pubkey pk;
  EXPECT_EQ(secp256k1_ec_pubkey_parse(crypto::secp256k1_ctx(), &pk, bytes.data(), bytes.size()), 1);
  std::array<std::uint8_t, 65> out{};
  // `len` carries the buffer capacity in and the written length out.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(crypto::secp256k1_ctx(), out.data(), &len, &pk, SECP256K1_EC_UNCOMPRESSED);
  return crypto::hex_encode(out);
}

// libsecp256k1's public key of a private key given as hex, uncompressed hex.
std::string pubkey_of_private_hex(const std::string& private_hex) {
  const auto bytes = test::unhex(private_hex);
  EXPECT_EQ(bytes.size(), 32u);
  secp256k1_pubkey pk;
  // libsecp256k1 returns 1 only for a private key in range; anything else is recorded as a
  // failure.
  EXPECT_EQ(secp256k1_ec_pubkey_create(crypto::secp256k1_ctx(), &pk, bytes.data()), 1);
  std::array<std::uint8_t, 65> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(crypto::secp256k1_ctx(), out.data(), &len, &pk, SECP256K1_EC_UNCOMPRESSED);
  return crypto::hex_encode(out);
}

std::string group_key_hex(const EcdsaStorableSecretShare& share) {
  // Gives the group key as uncompressed hex, the form the functions' public-key outputs are
  // compared against.
  return crypto::hex_encode(ecdsa::pubkey_to_uncompressed(test::latest_key(share).public_key));
}

// ---------------------------------------------------------------------------
// The calls.

Outcome derive_pubkey(const std::string& share, const std::vector<std::uint32_t>& path, bool null_out = false) {
  // With `null_out` set, the call gets no output slot; the check-order tables expect that to be
  // reported with -253, but only after every input check.
  return run([&](HeapString* out) { return velto_ecdsa_derive_pubkey(cstr(share), path_of(path), out); }, null_out);
}
Outcome get_xpub(const std::string& share, bool null_out = false) {
  // `text_call` and `offline_call` wrap the single-text and text-array shapes of the C functions
  // in the same outcome form as `run`.
  return text_call(velto_ecdsa_get_xpub, share, null_out);
}
Outcome from_xpub(const std::string& xpub, const std::vector<std::uint32_t>& path, bool null_out = false) {
  return run([&](HeapString* out) { return velto_ecdsa_derive_pubkey_from_xpub(cstr(xpub), path_of(path), out); },
             null_out);
}
Outcome export_id(const std::string& share, bool null_out = false) {
  return text_call(velto_ecdsa_get_export_id, share, null_out);
}
Outcome from_xpriv(const std::string& xpriv, const std::vector<std::uint32_t>& path, bool null_out = false) {
  return run([&](HeapString* out) { return velto_ecdsa_derive_private_key_from_xpriv(cstr(xpriv), path_of(path), out); },
             null_out);
}
Outcome offline(const std::vector<std::string>& shares, bool null_out = false) {
  return offline_call(velto_ecdsa_offline_export_full_private_key, shares, null_out);
}

// ---------------------------------------------------------------------------
// The share fixture's texts.

// The "latest" share fixture: its xpub and export id, written by an
// independent tool from the fixture's group key, chain code and transport key.
const std::string kFixtureXpub =
    "xpub661MyMwAqRbcFuJDPJnqx33ZdReWvzDMzGmg7ufaCbgWwoG33kNEQ7Kb6HBQLPcKweGiSEJDpehoSqRanfR6AAJenZ86CDUCcxmGwYdMcjr";
// Every fixture tag must give this id and kFixtureXpub, since all of them hold the same key and
// transport key.
const std::string kFixtureExportId = "5A9MX24XyasttUfKcF9tnmZvUayLZ163934jThhfaBLD";

// ---------------------------------------------------------------------------
// Check order and codes.

const std::string& fixture_share() { return test::share_fixture("latest").at("record"); }

TEST(EcdsaLocalFn, DerivePubkeyChecksInOrder) {
  const std::string& share = fixture_share();
  // The share is checked first (-3), then the path (-11), then the output slot (-253). A bad share
  // is therefore reported even when the path or output is also bad.
  expect_refusals({
      {"share not hex", [] { return derive_pubkey("zz", {}); }, -3, kShare + "Invalid hex encoding"},
      {"share not UTF-8", [] { return derive_pubkey(kBadUtf8, {}); }, -3, kShare + kUtf8},
      {"share null with length",
       [] { return run([](HeapString* out) { return velto_ecdsa_derive_pubkey(ConstStr{nullptr, 5}, {}, out); }); }, -3,
       kShare + "Received a slice with null pointer, but length: 5"},
      {"bad share before null path",
       [] { return run([](HeapString* out) { return velto_ecdsa_derive_pubkey(cstr("zz"), U32Array{nullptr, 2}, out); }); },
       -3, kShare + "Invalid hex encoding"},
      {"bad share before null out", [] { return derive_pubkey("zz", {}, true); }, -3, kShare + "Invalid hex encoding"},
      {"path null with count",
       [&] { return run([&](HeapString* out) { return velto_ecdsa_derive_pubkey(cstr(share), U32Array{nullptr, 2}, out); }); },
       -11, kPath + ", Context: Received a slice with null pointer, but length: 2"},
      {"hardened second index", [&] { return derive_pubkey(share, {1, 2147483648u}); }, -11,
       kPath + ", Context: The derivation path contains an invalid derivation: `1/2147483648`"},
      {"hardened index before null out", [&] { return derive_pubkey(share, {4294967295u}, true); }, -11,
       kPath + ", Context: The derivation path contains an invalid derivation: `4294967295`"},
      {"null out", [&] { return derive_pubkey(share, {0, 1}, true); }, -253, kNull},
  });
}

TEST(EcdsaLocalFn, GetXpubAndExportIdCheckInOrder) {
  const std::string& share = fixture_share();
  // Both functions refuse a bad share (-3) before a null output (-253).
  expect_refusals({
      {"xpub: odd-length share", [] { return get_xpub("abc"); }, -3, kShare + "Invalid hex encoding"},
      {"xpub: bad share before null out", [] { return get_xpub(kBadUtf8, true); }, -3, kShare + kUtf8},
      {"xpub: null out", [&] { return get_xpub(share, true); }, -253, kNull},
      {"export id: bad share", [] { return export_id("0g"); }, -3, kShare + "Invalid hex encoding"},
      {"export id: bad share before null out", [] { return export_id("0g", true); }, -3, kShare + "Invalid hex encoding"},
      {"export id: null out", [&] { return export_id(share, true); }, -253, kNull},
  });
}

TEST(EcdsaLocalFn, DerivePubkeyFromXpubChecksInOrder) {
  // This is the message for every text too long to decode, whatever its length.
  static const std::string kXpubTooLong =
      "Invalid Xpub base58 encoding: buffer provided to decode base58 encoded string into was too small";
  // Builds the printed byte list the refusal quotes: 2, then 31 zeros, then 7, which is 33
  // numbers.
  std::string off_curve_list = "[2, ";
  for (int i = 0; i < 31; ++i) off_curve_list += "0, ";
  off_curve_list += "7]";
  // The xpub text is checked first (-17), then the path (-11), then the output (-253). Hardened
  // indices and a path that would pass depth 255 are refused as path errors.
  expect_refusals({
      {"empty text", [] { return from_xpub("", {}); }, -17,
       kXpub + "Invalid Xpub base58 encoding: base58ck data not long enough to contain checksum"},
      {"not UTF-8", [] { return from_xpub(kBadUtf8, {}); }, -17, kXpub + kUtf8},
      {"77-byte record", [] { return from_xpub(kShortXpub, {}); }, -17, kXpub + "Invalid Xpub length, expected: 78, found: 77"},
      // Over-long texts are refused before decoding (the invalid character
      // at the end is never reached), whatever their length.
      {"119 characters", [] { return from_xpub(std::string(118, 'z') + "0", {}); }, -17, kXpub + kXpubTooLong},
      {"1 MiB", [] { return from_xpub(std::string(1 << 20, 'z'), {}); }, -17, kXpub + kXpubTooLong},
      {"1 MiB of leading ones", [] { return from_xpub(std::string(1 << 20, '1'), {}); }, -17, kXpub + kXpubTooLong},
      {"an xprv text", [] { return from_xpub(kV2_m.xprv, {}); }, -17,
       kXpub + "Invalid Xpub version, expected: 488B21E, found: 488ADE4"},
      {"key off the curve", [] { return from_xpub(kOffCurveXpub, {}); }, -17, kXpub + "Invalid public key: " + off_curve_list},
      {"bad xpub before null path",
       [] {
         return run([](HeapString* out) {
           // An xprv given where an xpub is expected fails on its version before the null path is
           // looked at.
           return velto_ecdsa_derive_pubkey_from_xpub(cstr(kV2_m.xprv), U32Array{nullptr, 3}, out);
         });
       },
       -17, kXpub + "Invalid Xpub version, expected: 488B21E, found: 488ADE4"},
      {"bad xpub before null out", [] { return from_xpub(kShortXpub, {}, true); }, -17,
       kXpub + "Invalid Xpub length, expected: 78, found: 77"},
      {"path null with count",
       [] {
         return run([](HeapString* out) {
           return velto_ecdsa_derive_pubkey_from_xpub(cstr(kV2_m.xpub), U32Array{nullptr, 3}, out);
         });
       },
       -11, kPath + ", Context: Received a slice with null pointer, but length: 3"},
      {"path of 2^40 indices",
       [] {
         return run([](HeapString* out) {
           // The count far exceeds the single element behind `&one`. The refusal shows the count
           // is checked against the limit of 255 before any element is read.
           const std::uint32_t one = 0;
           return velto_ecdsa_derive_pubkey_from_xpub(cstr(kV2_m.xpub), U32Array{&one, std::uint64_t{1} << 40}, out);
         });
       },
       -11, kPath + ", Context: Received a slice of length 1099511627776, but at most 255 elements are accepted"},
      {"path of 2^64 - 1 indices",
       [] {
         return run([](HeapString* out) {
           // The largest possible count gets the same refusal, printed in full, with no overflow
           // on the way.
           const std::uint32_t one = 0;
           return velto_ecdsa_derive_pubkey_from_xpub(cstr(kV2_m.xpub), U32Array{&one, ~std::uint64_t{0}}, out);
         });
       },
       -11, kPath + ", Context: Received a slice of length 18446744073709551615, but at most 255 elements are accepted"},
      {"path of 256 indices", [] { return from_xpub(kV2_m.xpub, std::vector<std::uint32_t>(256, 0)); }, -11,
       kPath + ", Context: Received a slice of length 256, but at most 255 elements are accepted"},
      {"hardened second index", [] { return from_xpub(kV2_m.xpub, {1, 2147483648u}); }, -11, kPath},
      {"depth 255 cannot grow", [] { return from_xpub(kDepth255Xpub, {0}); }, -11, kPath},
      {"hardened index before null out", [] { return from_xpub(kV2_m.xpub, {2147483648u}, true); }, -11, kPath},
      {"null out", [] { return from_xpub(kV2_m.xpub, {0}, true); }, -253, kNull},
  });
}

TEST(EcdsaLocalFn, DerivePrivateKeyFromXprivChecksInOrder) {
  // The xprv text is checked first (-12), then the path (-11), then the output (-253). A private
  // key equal to the curve order is refused as invalid.
  expect_refusals({
      {"not UTF-8", [] { return from_xpriv(kBadUtf8, {}); }, -12, kXpriv + kUtf8},
      {"null with length",
       [] {
         return run([](HeapString* out) {
           // A null pointer with length 4 is refused as a slice error, not read as text.
           return velto_ecdsa_derive_private_key_from_xpriv(ConstStr{nullptr, 4}, {}, out);
         });
       },
       -12, kXpriv + "Received a slice with null pointer, but length: 4"},
      {"an xpub text", [] { return from_xpriv(kV2_m.xpub, {}); }, -12, kXpriv + "Invalid version: 488B21E, expected: 488ADE4"},
      {"private key n", [] { return from_xpriv(kOrderXprv, {}); }, -12, kXpriv + "The encoded private key is invalid"},
      {"bad xprv before null path",
       [] {
         return run([](HeapString* out) {
           // The invalid key is reported before the null path.
           return velto_ecdsa_derive_private_key_from_xpriv(cstr(kOrderXprv), U32Array{nullptr, 1}, out);
         });
       },
       -12, kXpriv + "The encoded private key is invalid"},
      {"bad xprv before null out", [] { return from_xpriv(kV2_m.xpub, {}, true); }, -12,
       kXpriv + "Invalid version: 488B21E, expected: 488ADE4"},
      {"path null with count",
       [] {
         return run([](HeapString* out) {
           // A valid xprv with a null path of count 1 is refused as a path error.
           return velto_ecdsa_derive_private_key_from_xpriv(cstr(kV2_m.xprv), U32Array{nullptr, 1}, out);
         });
       },
       -11, kPath + ", Context: Received a slice with null pointer, but length: 1"},
      {"hardened second index", [] { return from_xpriv(kV2_m.xprv, {1, 2147483648u}); }, -11, kPath},
      {"hardened index before null out", [] { return from_xpriv(kV2_m.xprv, {2147483648u}, true); }, -11, kPath},
      {"null out", [] { return from_xpriv(kV2_m.xprv, {0}, true); }, -253, kNull},
  });
}

// ---------------------------------------------------------------------------
// BIP32 test vectors.

TEST(EcdsaLocalFn, XpubAndXprvDerivationFollowTheTestVectors) {
  // Each case checks both derivations against the vector. It then checks with libsecp256k1 that
  // the derived private key matches the public key from the xpub.
  for (const Bip32Case& c : bip32_derivation_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(from_xpub(c.parent.xpub, c.path)), c.child.pubkey);
    const std::string child_key = ok(from_xpriv(c.parent.xprv, c.path));
    EXPECT_EQ(child_key, c.child.privkey);
    // The child private key belongs to the child public key of the same path.
    EXPECT_EQ(pubkey_of_private_hex(child_key), ok(from_xpub(c.parent.xpub, c.path)));
  }
}

TEST(EcdsaLocalFn, XpubKeyReadsOnlyAsCompressedSec1) {
  // The tags 02 and 03 only: the compact form 05 (x alone), which the BIP340
  // functions read with even y, is refused here, for a key of either parity.
  for (const Node* node : {&kV1_0H_1_2H_2, &kV1_0H_1_2H}) {
    SCOPED_TRACE(node->xpub);
    // Only the key's prefix byte is rewritten to 0x05; everything else in the xpub is kept.
    const std::string compact = with_key_prefix(node->xpub, 0x05);
    const Outcome o = from_xpub(compact, {});
    EXPECT_EQ(o.result.code, -17);
    // The refusal quotes the whole 33-byte key payload as a list.
    EXPECT_EQ(o.result.message, kXpub + "Invalid public key: " + key_list(payload_of(compact)));
    // On refusal the output slot must be left as it was.
    EXPECT_TRUE(o.out_untouched);
    // The unaltered xpub still derives its key, so the prefix alone caused the refusal.
    EXPECT_EQ(ok(from_xpub(node->xpub, {})), node->pubkey);
  }
}

// The xpub is built at depth 255, the largest depth a record can hold, so no child can be added.
TEST(EcdsaLocalFn, XpubAtDepth255DerivesOnlyTheEmptyPath) {
  // Vector 1's master key, unmoved; any step fails (see the check-order table).
  EXPECT_EQ(ok(from_xpub(kDepth255Xpub, {})),
            "0439a36013301597daef41fbe593a02cc513d0b55527ec2df1050e2e8ff49c85c23cbe7ded0e7ce6a594896b8f62888fdbc5c8821"
            "305e2ea42bf01e37300116281");
}

// ---------------------------------------------------------------------------
// Shares: the hand-built records of every tag.

TEST(EcdsaLocalFn, ShareDerivationMatchesTheFixtures) {
  // One fixture per share tag, all of the same key.
  for (const char* name : {"v1", "v2", "latest", "v1_1_0"}) {
    const test::ShareFixture& f = test::share_fixture(name);
    SCOPED_TRACE(name);
    // A fixture with no derive lines would let the loop pass without checking anything.
    ASSERT_FALSE(f.derives.empty());
    const std::string xpub = ok(get_xpub(f.at("record")));
    for (const std::string& line : f.derives) {
      SCOPED_TRACE(line);
      // Each line holds a path, a secret and a compressed public key, separated by spaces; the
      // secret is read but not used here.
      std::stringstream ss(line);
      std::string path_text, secret, pubkey;
      ss >> path_text >> secret >> pubkey;
      std::vector<std::uint32_t> path;
      // "-" stands for the empty path. Otherwise the text is decimal indices split on '/'; for
      // example, "0/5" becomes {0, 5}.
      if (path_text != "-") {
        std::stringstream ps(path_text);
        std::string index;
        while (std::getline(ps, index, '/')) path.push_back(static_cast<std::uint32_t>(std::stoul(index)));
      }
      const std::string child = ok(derive_pubkey(f.at("record"), path));
      // The function's uncompressed key must match libsecp256k1's expansion of the fixture's
      // compressed key.
      EXPECT_EQ(child, uncompressed_hex(pubkey));
      // The share's key and its xpub's key move alike.
      EXPECT_EQ(ok(from_xpub(xpub, path)), child);
    }
    // The empty path is the share's own group key.
    EXPECT_EQ(ok(derive_pubkey(f.at("record"), {})), f.at("pubkey_uncompressed"));
  }
}

TEST(EcdsaLocalFn, XpubAndExportIdOfAShare) {
  // Tags 0 to 3 of one key: the V1 record gets the chain code of its upgrade.
  for (const char* name : {"v1", "v2", "latest", "v1_1_0"}) {
    SCOPED_TRACE(name);
    // The V1 record carries no chain code of its own, yet must give the same xpub as the newer
    // tags.
    const std::string& record = test::share_fixture(name).at("record");
    EXPECT_EQ(ok(get_xpub(record)), kFixtureXpub);
    EXPECT_EQ(ok(export_id(record)), kFixtureExportId);
  }
}

TEST(EcdsaLocalFn, ExportIdIsTheKeygenIdOfTheSameSecret) {
  HeapString id{nullptr, 0};
  HeapString secret{nullptr, 0};
  // A fresh keygen id and secret are made and copied into strings before their heap buffers are
  // freed.
  ASSERT_EQ(take(velto_init_keygen(&id, &secret)).code, 0);
  const std::string keygen_id(reinterpret_cast<const char*>(id.ptr), id.len);
  const std::string keygen_secret(reinterpret_cast<const char*>(secret.ptr), secret.len);
  velto_dealloc_heap_string(id.ptr, id.len);
  velto_dealloc_heap_string(secret.ptr, secret.len);

  // The fixture's record with its transport private key replaced.
  const test::ShareFixture& f = test::share_fixture("latest");
  const std::string& record = f.at("record");
  // The record is hex, so a match at even character offset `at` is byte `at / 2`. For example, a
  // match at character 130 starts at byte 65, and an odd offset would not line up with a byte.
  const auto at = record.find(f.at("transport_private"));
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(at % 2, 0u);
  const std::string patched = test::patch(record, at / 2, keygen_secret);
  // With only the transport secret replaced, the export id must be the keygen id that secret was
  // issued with.
  EXPECT_EQ(ok(export_id(patched)), keygen_id);
}

// ---------------------------------------------------------------------------
// Offline export, with shares of real key generations.

class OfflineExport : public ::testing::Test {
 protected:
  // Each key is a real multiparty generation, so all three are run once for the whole suite.
  // key_a_ and key_b_ are separate 2-of-3 keys, and key_c_ is a 3-of-3 key.
  static void SetUpTestSuite() {
    async::Runtime rt(2);
    // The runtime lives only for this setup; the shares are copied out into heap vectors that
    // TearDownTestSuite deletes.
    key_a_ = new std::vector<EcdsaStorableSecretShare>(test::fresh_shares(rt, 2, 3));
    key_b_ = new std::vector<EcdsaStorableSecretShare>(test::fresh_shares(rt, 2, 3));
    key_c_ = new std::vector<EcdsaStorableSecretShare>(test::fresh_shares(rt, 3, 3));
  }
  static void TearDownTestSuite() {
    delete key_a_;
    delete key_b_;
    delete key_c_;
  }

  static std::string text(const std::vector<EcdsaStorableSecretShare>* key, std::size_t i) {
    return ecdsa_share_encode((*key)[i]);
  }
  // The private key inside an xprv text, by the library's own xprv reader
  // (its correctness is held to the test vectors above).
  static std::string key_of(const std::string& xprv) { return ok(from_xpriv(xprv, {})); }

  // These are raw static pointers, set by SetUpTestSuite and read by every test in the suite.
  static std::vector<EcdsaStorableSecretShare>* key_a_;
  static std::vector<EcdsaStorableSecretShare>* key_b_;
  static std::vector<EcdsaStorableSecretShare>* key_c_;
};

std::vector<EcdsaStorableSecretShare>* OfflineExport::key_a_ = nullptr;
std::vector<EcdsaStorableSecretShare>* OfflineExport::key_b_ = nullptr;
std::vector<EcdsaStorableSecretShare>* OfflineExport::key_c_ = nullptr;

TEST_F(OfflineExport, AnyThresholdSetRebuildsTheGroupKey) {
  // The expected private key comes from an independent interpolation of shares 0 and 2, not from
  // the export path.
  std::vector<ecdsa::KeyPair> two{test::latest_key((*key_a_)[0]), test::latest_key((*key_a_)[2])};
  const std::string expected_key = crypto::hex_encode(ecdsa::testing::interpolate(two).to_bytes());
  const std::string group = group_key_hex((*key_a_)[0]);

  const std::string xprv = ok(offline({text(key_a_, 0), text(key_a_, 2)}));
  EXPECT_EQ(key_of(xprv), expected_key);
  // libsecp256k1's public key of the exported secret must be the group key.
  EXPECT_EQ(pubkey_of_private_hex(key_of(xprv)), group);
  // The xprv carries the key's chain code: its children are the share's.
  EXPECT_EQ(ok(from_xpub(ok(get_xpub(text(key_a_, 1))), {5, 9})),
            pubkey_of_private_hex(ok(from_xpriv(xprv, {5, 9}))));

  // The sets cover every pair, both orders and all three shares; every one must give the same xprv
  // text.
  const std::vector<std::vector<std::size_t>> sets = {{0, 1}, {1, 2}, {2, 0}, {0, 1, 2}, {2, 1, 0}};
  for (const auto& set : sets) {
    std::vector<std::string> texts;
    for (std::size_t i : set) texts.push_back(text(key_a_, i));
    EXPECT_EQ(ok(offline(texts)), xprv) << "set of " << set.size() << " starting with " << set[0];
  }
}

TEST_F(OfflineExport, RefusalsInOrder) {
  // Two different shares of party 1: the same public fields, another secret.
  EcdsaStorableSecretShare other = (*key_a_)[0];
  // Adding one to the secret gives a second share for the same party, with the same public fields
  // but a different secret.
  std::get<3>(other.key_share).secret_share += crypto::Scalar::one();
  const std::string a0 = text(key_a_, 0), a1 = text(key_a_, 1), a2 = text(key_a_, 2);
  const std::string b0 = text(key_b_, 0), c0 = text(key_c_, 0), c1 = text(key_c_, 1);
  const std::string forged = ecdsa_share_encode(other);
  // Array checks (-3) come before the output check. Each element's encoding is checked in order
  // before any set check. Among set checks (-8), a duplicate is reported before too few shares,
  // and the threshold of the first share given decides which mismatch is reported.
  expect_refusals({
      {"null array with count",
       [] {
         return run([](HeapString* out) {
           return velto_ecdsa_offline_export_full_private_key(ConstStrArray{nullptr, 2}, out);
         });
       },
       -3, kShare + "Received a slice with null pointer, but length: 2"},
      {"null array before null out",
       [] { return run([](HeapString*) { return velto_ecdsa_offline_export_full_private_key(ConstStrArray{nullptr, 2}, nullptr); }); },
       -3, kShare + "Received a slice with null pointer, but length: 2"},
      // Counts no call can use are refused before the array is read: the
      // pointer stands for an array far shorter than the count.
      {"8193 shares",
       [&] {
         return run([&](HeapString* out) {
           // A single element is backed by the pointer, but the count is 8193, one over the limit
           // of 8192.
           const ConstStr one = cstr(a0);
           return velto_ecdsa_offline_export_full_private_key(ConstStrArray{&one, 8193}, out);
         });
       },
       -3, kShare + "Received a slice of length 8193, but at most 8192 elements are accepted"},
      {"2^64 - 1 shares",
       [&] {
         return run([&](HeapString* out) {
           const ConstStr one = cstr(a0);
           return velto_ecdsa_offline_export_full_private_key(ConstStrArray{&one, ~std::uint64_t{0}}, out);
         });
       },
       -3, kShare + "Received a slice of length 18446744073709551615, but at most 8192 elements are accepted"},
      {"first bad element wins", [&] { return offline({a0, "zz", kBadUtf8}); }, -3, kShare + "Invalid hex encoding"},
      {"bad element after a duplicate", [&] { return offline({a0, a0, kBadUtf8}); }, -3, kShare + kUtf8},
      {"no shares", [] { return offline({}); }, -8, kExec + too_few(1, 0)},
      {"no shares, any pointer",
       [] {
         // The count is 0, so the element behind the pointer, with its null text, is never read.
         static const ConstStr dangling{nullptr, 7};
         return run([](HeapString* out) {
           return velto_ecdsa_offline_export_full_private_key(ConstStrArray{&dangling, 0}, out);
         });
       },
       -8, kExec + too_few(1, 0)},
      {"the same share twice, others complete the set", [&] { return offline({a0, a1, a2, a1}); }, -8, kExec + kDuplicate},
      {"duplicate before too few", [&] { return offline({c0, c0}); }, -8, kExec + kDuplicate},
      {"fewer than the threshold", [&] { return offline({a1}); }, -8, kExec + too_few(2, 1)},
      {"two keys", [&] { return offline({a0, b0}); }, -8, kExec + kIncompatible},
      {"two keys, the first needs three", [&] { return offline({c0, a0}); }, -8, kExec + too_few(3, 2)},
      {"two keys, the first needs two", [&] { return offline({a0, c0}); }, -8, kExec + kIncompatible},
      {"two shares of one party", [&] { return offline({a0, forged}); }, -8,
       kExec + "Executor Failed: `The private key is invalid`"},
      {"two shares of one party beside a good pair", [&] { return offline({a1, a0, forged}); }, -8,
       kExec + "Executor Failed: `The private key is invalid`"},
      {"bad set before null out", [&] { return offline({a0, b0}, true); }, -8, kExec + kIncompatible},
      {"null out", [&] { return offline({c0, c1, text(key_c_, 2)}, true); }, -253, kNull},
  });
}

TEST_F(OfflineExport, ReferenceIsTheFirstShareGiven) {
  // The same mixed set in both orders, many times: the answer follows the
  // order only, never a hash-set's iteration.
  const std::string a0 = text(key_a_, 0), c0 = text(key_c_, 0), c1 = text(key_c_, 1);
  // The mixed sets are repeated so that any dependence on a hash container's iteration order would
  // show up as differing messages.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // c0 comes first and needs 3, which the three shares meet, so the key mismatch is reported. a0
    // first needs 2, also met. With c0 first and only two shares, too-few is reported before the
    // mismatch.
    EXPECT_EQ(offline({c0, c1, a0}).result.message, kExec + kIncompatible);
    EXPECT_EQ(offline({a0, c0}).result.message, kExec + kIncompatible);
    EXPECT_EQ(offline({c0, a0}).result.message, kExec + too_few(3, 2));
  }
}

}  // namespace ecdsa_local_test
}  // namespace velto::executor
