// The local BIP340 functions driven as a C caller drives them: check order,
// codes and texts per function with the out-pointer looked at last, x-only
// keys and child private keys against the published BIP32 vectors, the tweak
// against libsecp256k1's x-only tweak-add, the xpub of a share against one
// assembled independently, and the offline export over shares of a known key
// written by a small dealer.
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/codec.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "executor/bindings/velto.h"
#include "executor/bip340/local.hpp"
#include "executor/records/bip340_share.hpp"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/tests/local_fn.hpp"
#include "executor/tests/share_fixtures.hpp"
#include "velto-frost-bip340/tweak.hpp"

namespace velto::executor {
namespace bip340_local_test {

using crypto::ByteArray;
using crypto::Point;
using crypto::Scalar;
using testing::cstr;
using testing::take;
using namespace testing::local_fn;

// ---------------------------------------------------------------------------
// The calls.

Outcome tweak_pubkey(const std::string& share, const std::vector<std::uint32_t>& path, const std::string& tweak,
                     bool null_out = false) {
  // Drives velto_bip340_derive_tweak_pubkey with the share text, the path as a U32Array and the
  // tweak text. With null_out set the call gets a null out pointer, which the refusal tables use
  // to show that every other check is made before the out pointer is looked at.
  return run(
      [&](HeapString* out) {
        return velto_bip340_derive_tweak_pubkey(cstr(share), path_of(path), cstr(tweak), out);
      },
      null_out);
}
// The xpub of a share, through text_call, with the same null_out switch as the other wrappers.
Outcome get_xpub(const std::string& share, bool null_out = false) {
  return text_call(velto_bip340_get_xpub, share, null_out);
}
// The tweak defaults to the empty text, which the tests read as no tweak: the untweaked child's x
// coordinate comes back.
Outcome from_xpub(const std::string& xpub, const std::vector<std::uint32_t>& path, const std::string& tweak = "",
                  bool null_out = false) {
  return run(
      [&](HeapString* out) {
        return velto_bip340_derive_pubkey_from_xpub(cstr(xpub), path_of(path), cstr(tweak), out);
      },
      null_out);
}
// The export id of a share; the export-id test below compares it with the keygen id of the share's
// own transport key.
Outcome export_id(const std::string& share, bool null_out = false) {
  return text_call(velto_bip340_get_export_id, share, null_out);
}
// Takes no tweak: the result is the hex of the child private key, compared with the vectors'
// privkey field.
Outcome from_xpriv(const std::string& xpriv, const std::vector<std::uint32_t>& path, bool null_out = false) {
  return run(
      [&](HeapString* out) { return velto_bip340_derive_private_key_from_xpriv(cstr(xpriv), path_of(path), out); },
      null_out);
}
// The offline export over a list of share texts; the export tests expect the root xprv text of the
// dealt key and chain code on success.
Outcome offline(const std::vector<std::string>& shares, bool null_out = false) {
  return offline_call(velto_bip340_offline_export_full_private_key, shares, null_out);
}

// Context texts appended after kTweak + ", Context: " when the tweak text is malformed, as against
// merely out of range.
const std::string kTweakLength63 = "Invalid Hex length, expected 64 hex chars, found: 63";
const std::string kTweakNotHex = "Invalid hex encoding";

// Vector 5: an xprv text with a wrong checksum.
const std::string kBadChecksumXprv =
    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHL";

// Prefix of every tweak refusal (code -16). Tweaks that are well-formed but out of range carry it
// with no Context at all.
const std::string kTweak =
    "Error Kind: Invalid tweak: must be either an empty string(no tweak) or a hex string of length exactly 64";
// The refusal text for a share whose group key is the identity; get_xpub, export_id, the tweak
// derivation and the offline export all give it.
const std::string kIdentityKey = kShare + "Invalid secret share: Invalid Compressed AffinePoint";

// The group order n, n + 1 and 2^256 - 1: well-formed tweak texts out of range.
const std::string kOrderHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// n + 1 in upper case: the tables expect it to draw the bare range refusal, not a format one, so
// upper-case hex gets past the format check.
const std::string kAboveOrderHex = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364142";
// 2^256 - 1, also above n.
const std::string kAllOnesHex(64, 'f');
// An arbitrary tweak below n, used wherever a tweak that must succeed is needed.
const std::string kSomeTweakHex = "3a5c1b7e92d4f60817ab4c9e2d6f0a1b5c8e7d3f2a1b0c9d8e7f6a5b4c3d2e1f";

// ---------------------------------------------------------------------------
// Independent computations: libsecp256k1 and the BIP32 layout by hand.

const secp256k1_context* ctx() { return crypto::secp256k1_ctx(); }

// len starts at 33, the size of a compressed key; the return value of the serialize call is not
// checked.
ByteArray<33> libsecp_compressed(const secp256k1_pubkey& key) {
  ByteArray<33> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx(), out.data(), &len, &key, SECP256K1_EC_COMPRESSED);
  return out;
}

// Uses EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros can only be used in functions
// returning void.
ByteArray<33> libsecp_pubkey(const Scalar& secret) {
  const ByteArray<32> sk = secret.to_bytes();
  secp256k1_pubkey pk;
  EXPECT_EQ(secp256k1_ec_pubkey_create(ctx(), &pk, sk.data()), 1);
  return libsecp_compressed(pk);
}

// libsecp256k1's x-only tweak-add of the key with x coordinate `x_hex`: the
// compressed result, or nothing when it refuses.
std::optional<ByteArray<33>> libsecp_tweak(const std::string& x_hex, const std::string& tweak_hex) {
  // Both texts must be 32 bytes once unhexed, since parse and tweak_add read exactly 32 bytes from
  // them.
  const crypto::Bytes x = test::unhex(x_hex);
  const crypto::Bytes t = test::unhex(tweak_hex);
  secp256k1_xonly_pubkey xonly;
  // Parsing fails when no curve point has this x.
  if (secp256k1_xonly_pubkey_parse(ctx(), &xonly, x.data()) != 1) return std::nullopt;
  secp256k1_pubkey out;
  // libsecp256k1 refuses a tweak of n or more, or one that lands on infinity; the out-of-range
  // test relies on both refusals.
  if (secp256k1_xonly_pubkey_tweak_add(ctx(), &out, &xonly, t.data()) != 1) return std::nullopt;
  return libsecp_compressed(out);
}

// Drops the 02/03 prefix byte, leaving the 64 hex digits of x.
std::string x_hex_of(const ByteArray<33>& compressed) {
  return crypto::hex_encode(crypto::ByteSpan(compressed.data() + 1, 32));
}

// The x coordinate in a vector's uncompressed key (04 ‖ x ‖ y).
std::string x_of_node(const Node& node) { return std::string(node.pubkey).substr(2, 64); }

// In the 78-byte BIP32 payload the chain code is bytes 13..44, after 4 version bytes, 1 depth
// byte, 4 fingerprint bytes and 4 child-number bytes.
ByteArray<32> chain_code_of(const std::string& text) {
  const crypto::Bytes p = payload_of(text);
  ByteArray<32> out{};
  std::copy(p.begin() + 13, p.begin() + 45, out.begin());
  return out;
}

// In an xprv payload byte 45 is the 0x00 pad, so the 32 key bytes start at 46. A key that is not a
// valid scalar becomes one rather than failing.
Scalar private_key_of(const std::string& xprv) {
  const crypto::Bytes p = payload_of(xprv);
  return Scalar::from_bytes_checked(crypto::ByteSpan(p.data() + 46, 32)).value_or(Scalar::one());
}

// A root xpub (depth 0, no parent, child number 0) written byte by byte.
std::string root_xpub_by_hand(const Scalar& key, const ByteArray<32>& chain) {
  // The xpub version bytes, then 9 zero bytes for depth, parent fingerprint and child number,
  // giving 13 bytes before the chain code. Chain code (32) and compressed key (33) bring it to 78.
  crypto::Bytes p = {0x04, 0x88, 0xB2, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  p.insert(p.end(), chain.begin(), chain.end());
  const ByteArray<33> pub = libsecp_pubkey(key);
  p.insert(p.end(), pub.begin(), pub.end());
  return crypto::base58check_encode(p);
}

// ---------------------------------------------------------------------------
// The dealer: Shamir shares of a known key written as stored BIP340 records.

struct Dealing {
  // The secret that was shared; the group key in every share is key·G, with whatever y parity that
  // has.
  Scalar key;
  // Chain code copied into every share.
  ByteArray<32> chain{};
  // The records, where index i holds party i + 1.
  std::vector<Bip340StorableSecretShare> shares;
  // The encoded form of shares, in the same order.
  std::vector<std::string> texts;
};

// A fixed private key per seed and party, so transport keys differ across parties and dealings.
// Example: seed 1, party 2 gives bytes 45, 46, 47, …; values past 255 wrap when cast to uint8_t.
noise::NoiseKeyPair transport_key(std::uint8_t seed, std::uint16_t party) {
  ByteArray<32> priv{};
  for (std::size_t i = 0; i < priv.size(); ++i) priv[i] = static_cast<std::uint8_t>(seed * 31 + party * 7 + i);
  return noise::keypair_from_private(priv).value();
}

// t-of-n shares of `key` (fresh random coefficients each call); party i's
// transport key is `own_transport` for party 1 when given, else made from
// `seed`.
Dealing deal(const Scalar& key, const ByteArray<32>& chain, std::uint16_t t, std::uint16_t n, std::uint8_t seed,
             const std::optional<noise::NoiseKeyPair>& own_transport = std::nullopt) {
  // coefficients[0] is the key, so the polynomial at 0 is the secret; the other t - 1 coefficients
  // are random.
  crypto::OsRng rng;
  std::vector<Scalar> coefficients{key};
  for (std::uint16_t k = 1; k < t; ++k) coefficients.push_back(Scalar::random(rng));
  std::vector<noise::NoiseKeyPair> transports;
  PartyPubkeyMap map;
  // Party ids run 1..n. Each share carries the full map of all parties' transport public keys, and
  // the export-id test checks it against each share's own id.
  for (std::uint16_t i = 1; i <= n; ++i) {
    transports.push_back(i == 1 && own_transport ? *own_transport : transport_key(seed, i));
    map.emplace(PartyId::unchecked(i), transports.back().public_key());
  }
  Dealing d{key, chain, {}, {}};
  // The group key is not flipped to even y here; the tweak and xpub tests rely on keys of both
  // parities reaching the code as they are.
  const Point group = Point::base_mul(key);
  for (std::uint16_t i = 1; i <= n; ++i) {
    Scalar s = Scalar::zero();
    // Horner's rule over the coefficients from the highest down. Example for t = 2, coefficients
    // {key, a}, party 3: s = 0·3 + a = a, then s = a·3 + key, so the share is key + 3a.
    for (auto c = coefficients.rbegin(); c != coefficients.rend(); ++c) s = s * Scalar::from_u64(i) + *c;
    d.shares.push_back(Bip340StorableSecretShare{
        bip340::Bip340KeyShare{s, chain, group, PartyId::unchecked(i), t, n}, transports[i - 1], map});
    d.texts.push_back(bip340_share_encode(d.shares.back()));
  }
  return d;
}

// A key of the given y parity and a chain code.
Scalar key_with_parity(bool even_y) {
  // Draws until the parity matches; about half of all keys qualify, so the loop ends quickly in
  // practice.
  crypto::OsRng rng;
  for (;;) {
    Scalar k = Scalar::random(rng);
    if (Point::base_mul(k).has_even_y() == even_y) return k;
  }
}
// Bytes 0x51, 0x54, … up to 0x51 + 3·31 = 0xAE, with no wrap.
const ByteArray<32> kChain = [] {
  ByteArray<32> c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(0x51 + 3 * i);
  return c;
}();

// The record of `share` with the identity (33 zero bytes) as group key.
std::string with_identity_key(const std::string& share) {
  // 66 zero hex digits are 33 zero bytes written over the text.
  return test::patch(share, 39, std::string(66, '0'));
}

// ---------------------------------------------------------------------------
// BIP32 vectors.

TEST(Bip340LocalFn, XpubAndXprvFollowTheBip32Vectors) {
  // For each vector case both roads must reproduce the published child: from_xpub gives its x
  // coordinate and from_xpriv its private key.
  for (const Bip32Case& c : bip32_derivation_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(from_xpub(c.parent.xpub, c.path)), x_of_node(c.child));
    EXPECT_EQ(ok(from_xpriv(c.parent.xprv, c.path)), c.child.privkey);
    // With a tweak: libsecp256k1's x-only tweak-add of the child key.
    const auto tweaked = libsecp_tweak(x_of_node(c.child), kSomeTweakHex);
    ASSERT_TRUE(tweaked.has_value());
    EXPECT_EQ(ok(from_xpub(c.parent.xpub, c.path, kSomeTweakHex)), x_hex_of(*tweaked));
    // A zero tweak only drops the parity, which the x-only text never shows.
    EXPECT_EQ(ok(from_xpub(c.parent.xpub, c.path, std::string(64, '0'))), x_of_node(c.child));
  }
}

TEST(Bip340LocalFn, SharesDeriveAsTheirXpubAndTheVectors) {
  // Shares of each vector parent's key and chain code (at depth 0: depth,
  // fingerprint and child number do not enter the child key).
  for (const Bip32Case& c : bip32_derivation_cases()) {
    SCOPED_TRACE(c.name);
    // A 2-of-3 dealing; every share must answer alike, since derivation uses only the group key
    // and chain code that each share holds.
    const Dealing d = deal(private_key_of(c.parent.xprv), chain_code_of(c.parent.xprv), 2, 3, 1);
    const auto tweaked = libsecp_tweak(x_of_node(c.child), kSomeTweakHex);
    ASSERT_TRUE(tweaked.has_value());
    for (const std::string& share : d.texts) {
      EXPECT_EQ(ok(tweak_pubkey(share, c.path, "")), x_of_node(c.child));
      EXPECT_EQ(ok(tweak_pubkey(share, c.path, kSomeTweakHex)), x_hex_of(*tweaked));
      // The xpub taken from a share must derive the same children as the share itself, with and
      // without the tweak.
      const std::string xpub = ok(get_xpub(share));
      EXPECT_EQ(ok(from_xpub(xpub, c.path, kSomeTweakHex)), x_hex_of(*tweaked));
      EXPECT_EQ(ok(from_xpub(xpub, c.path)), x_of_node(c.child));
    }
  }
}

TEST(Bip340LocalFn, XpubOfAShareIsItsRootXpub) {
  // Vector 1's master key: the published text itself (odd y, prefix 03).
  const std::string master_xprv = bip32_vector1_master("xprv");
  const std::string master_xpub = bip32_vector1_master("xpub");
  const Dealing v1 = deal(private_key_of(master_xprv), chain_code_of(master_xprv), 2, 3, 2);
  for (const std::string& share : v1.texts) EXPECT_EQ(ok(get_xpub(share)), master_xpub);
  // Keys of both parities against the layout written by hand.
  for (const bool even : {true, false}) {
    SCOPED_TRACE(even ? "even y" : "odd y");
    // A 3-of-5 dealing, so all five shares are checked against the hand-built text.
    const Dealing d = deal(key_with_parity(even), kChain, 3, 5, 3);
    const std::string expected = root_xpub_by_hand(d.key, kChain);
    for (const std::string& share : d.texts) EXPECT_EQ(ok(get_xpub(share)), expected);
    // The empty path without a tweak gives the group key's x.
    EXPECT_EQ(ok(tweak_pubkey(d.texts[0], {}, "")), x_hex_of(libsecp_pubkey(d.key)));
  }
}

TEST(Bip340LocalFn, TweakMatchesLibsecp) {
  // x and parity of the tweaked key, for keys of both parities, through the
  // point tweak (xpub road) and the share tweak (share road).
  crypto::OsRng rng;
  for (const bool even : {true, false}) {
    const Dealing d = deal(key_with_parity(even), kChain, 2, 2, 4);
    const std::string x = x_hex_of(libsecp_pubkey(d.key));
    // Edge tweaks 0, 1 and n - 1, then six random ones; libsecp256k1 must accept them all.
    std::vector<ByteArray<32>> tweaks = {ByteArray<32>{}, Scalar::one().to_bytes(), (-Scalar::one()).to_bytes()};
    for (int i = 0; i < 6; ++i) tweaks.push_back(Scalar::random(rng).to_bytes());
    for (const ByteArray<32>& t : tweaks) {
      const std::string t_hex = crypto::hex_encode(t);
      SCOPED_TRACE(std::string(even ? "even " : "odd ") + t_hex);
      const auto theirs = libsecp_tweak(x, t_hex);
      ASSERT_TRUE(theirs.has_value());
      // Point road: bip340_tweak_point on key·G must give libsecp256k1's compressed result, parity
      // byte included.
      const std::optional<Point> ours = bip340_tweak_point(Point::base_mul(d.key), t);
      ASSERT_TRUE(ours.has_value());
      EXPECT_EQ(crypto::hex_encode(ours->to_compressed()), crypto::hex_encode(*theirs));
      // Share road: the tweaked key share's public key must be the same point.
      const auto share = bip340::bip340_tweak_pubkey(d.shares[0].key_share, t);
      ASSERT_TRUE(share.has_value());
      EXPECT_EQ(share->public_key, *ours);
      // Through the C function with another party's share, only x is compared.
      EXPECT_EQ(ok(tweak_pubkey(d.texts[1], {}, t_hex)), x_hex_of(*theirs));
    }
  }
}

TEST(Bip340LocalFn, TweaksOutOfRangeAreRefused) {
  for (const bool even : {true, false}) {
    SCOPED_TRACE(even ? "even y" : "odd y");
    const Dealing d = deal(key_with_parity(even), kChain, 2, 3, 5);
    const std::string xpub = ok(get_xpub(d.texts[0]));
    // The tweak that brings the even-y key to infinity: minus its secret.
    const Scalar even_secret = even ? d.key : -d.key;
    // Adding -even_secret·G to the even-y point gives infinity, so this tweak is in range yet must
    // still be refused.
    const std::string to_infinity = crypto::hex_encode((-even_secret).to_bytes());
    // libsecp256k1 refuses both the infinity tweak and n itself, confirming the cases.
    EXPECT_FALSE(libsecp_tweak(x_hex_of(libsecp_pubkey(d.key)), to_infinity).has_value());
    EXPECT_FALSE(libsecp_tweak(x_hex_of(libsecp_pubkey(d.key)), kOrderHex).has_value());
    EXPECT_FALSE(bip340_tweak_point(Point::base_mul(d.key), (-even_secret).to_bytes()).has_value());
    // Both the share road and the xpub road must refuse n, n + 1, 2^256 - 1 and the infinity tweak
    // with code -16, the bare kTweak text and the out pointer left untouched.
    for (const std::string& t : {kOrderHex, kAboveOrderHex, kAllOnesHex, to_infinity}) {
      SCOPED_TRACE(t);
      const Outcome a = tweak_pubkey(d.texts[0], {}, t);
      EXPECT_EQ(a.result.code, -16);
      EXPECT_EQ(a.result.message, kTweak);
      EXPECT_TRUE(a.out_untouched);
      const Outcome b = from_xpub(xpub, {}, t);
      EXPECT_EQ(b.result.code, -16);
      EXPECT_EQ(b.result.message, kTweak);
      EXPECT_TRUE(b.out_untouched);
    }
    // One below the order is a valid tweak.
    const std::string n_minus_1 = crypto::hex_encode((-Scalar::one()).to_bytes());
    // n - 1 succeeds, and the share and its xpub agree on the result.
    EXPECT_EQ(ok(tweak_pubkey(d.texts[2], {}, n_minus_1)), ok(from_xpub(xpub, {}, n_minus_1)));
  }
}

TEST(Bip340LocalFn, CompactKeyFormIsReadAsEvenY) {
  // Vector 1 m/0H/1/2H/2 has an even-y key: 05 ‖ x is the same point.
  const std::string compact = with_key_prefix(kV1_0H_1_2H_2.xpub, 0x05);
  // The empty path and the unhardened index 1000000000, which is below 2^31.
  for (const std::vector<std::uint32_t>& path : {std::vector<std::uint32_t>{}, {1000000000}}) {
    EXPECT_EQ(ok(from_xpub(compact, path)), ok(from_xpub(kV1_0H_1_2H_2.xpub, path)));
    EXPECT_EQ(ok(from_xpub(compact, path, kSomeTweakHex)), ok(from_xpub(kV1_0H_1_2H_2.xpub, path, kSomeTweakHex)));
  }
  // The compact form's child equals the published child, so 05 ‖ x behaves as 02 ‖ x here.
  EXPECT_EQ(ok(from_xpub(compact, {1000000000})), x_of_node(kV1_0H_1_2H_2_1000000000));
}

TEST(Bip340LocalFn, CompactKeyFormOfAnOddYKeyGivesTheEvenYPointsChildren) {
  // Vector 1 m/0H/1/2H has an odd-y key (03): 05 ‖ x is the other point with
  // that x, the one that 02 ‖ x names. The x-only key is the same, but along
  // a path the compact form gives that point's children, not the key's, and
  // nothing fails.
  ASSERT_EQ(payload_of(kV1_0H_1_2H.xpub)[45], 0x03);
  const std::string compact = with_key_prefix(kV1_0H_1_2H.xpub, 0x05);
  const std::string even = with_key_prefix(kV1_0H_1_2H.xpub, 0x02);
  EXPECT_EQ(ok(from_xpub(compact, {})), ok(from_xpub(kV1_0H_1_2H.xpub, {})));
  const std::string child = ok(from_xpub(kV1_0H_1_2H.xpub, {2}));
  EXPECT_EQ(child, x_of_node(kV1_0H_1_2H_2));
  // The compact form derives exactly as the 02 form does, and its child differs from the published
  // one.
  EXPECT_EQ(ok(from_xpub(compact, {2})), ok(from_xpub(even, {2})));
  EXPECT_NE(ok(from_xpub(compact, {2})), child);
}

// ---------------------------------------------------------------------------
// Check order and codes.

class Bip340LocalChecks : public ::testing::Test {
 protected:
  // gtest builds a fresh fixture for each test, so every test gets its own 2-of-3 dealing of a new
  // odd-y key.
  Bip340LocalChecks() : d_(deal(key_with_parity(false), kChain, 2, 3, 6)) {}
  const std::string& share() const { return d_.texts[0]; }
  Dealing d_;
};

TEST_F(Bip340LocalChecks, DeriveTweakPubkeyChecksInOrder) {
  const std::string& s = share();
  const std::string identity = with_identity_key(s);
  // The order the table proves: share text (hex, UTF-8, identity key), then the path's pointer and
  // length (at most 255), then the tweak's format, then the path's indices (no hardened index from
  // a share), then the tweak's range, and the out pointer last.
  expect_refusals({
      {"share not hex", [] { return tweak_pubkey("zz", {}, ""); }, -3, kShare + "Invalid hex encoding"},
      {"share not UTF-8", [] { return tweak_pubkey(kBadUtf8, {}, ""); }, -3, kShare + kUtf8},
      {"share with the identity as key", [&] { return tweak_pubkey(identity, {}, ""); }, -3, kIdentityKey},
      {"bad share before null path and bad tweak",
       [] {
         return run([](HeapString* out) {
           // The share is bad, the path pointer is null with count 2, and the tweak is malformed;
           // the share refusal (-3) must win.
           return velto_bip340_derive_tweak_pubkey(cstr("zz"), U32Array{nullptr, 2}, cstr("x"), out);
         });
       },
       -3, kShare + "Invalid hex encoding"},
      {"bad share before null out", [] { return tweak_pubkey("zz", {}, "", true); }, -3, kShare + "Invalid hex encoding"},
      {"path null with count, before a bad tweak",
       [&] {
         return run([&](HeapString* out) {
           // A valid share, so the null path pointer (-11) now wins over the tweak text "x".
           return velto_bip340_derive_tweak_pubkey(cstr(s), U32Array{nullptr, 2}, cstr("x"), out);
         });
       },
       -11, kPath + ", Context: Received a slice with null pointer, but length: 2"},
      {"path of 256 indices", [&] { return tweak_pubkey(s, std::vector<std::uint32_t>(256, 0), ""); }, -11,
       kPath + ", Context: Received a slice of length 256, but at most 255 elements are accepted"},
      {"tweak of 63 digits, before a hardened index", [&] { return tweak_pubkey(s, {2147483648u}, std::string(63, 'a')); },
       -16, kTweak + ", Context: " + kTweakLength63},
      {"tweak not hex", [&] { return tweak_pubkey(s, {}, std::string(63, 'a') + "g"); }, -16,
       kTweak + ", Context: " + kTweakNotHex},
      {"tweak not UTF-8", [&] { return tweak_pubkey(s, {}, kBadUtf8); }, -16, kTweak + ", Context: " + kUtf8},
      {"hardened index, before a tweak out of range", [&] { return tweak_pubkey(s, {7, 2147483648u}, kOrderHex); },
       -11, kPath + ", Context: The derivation path contains an invalid derivation: `7/2147483648`"},
      {"tweak n", [&] { return tweak_pubkey(s, {7}, kOrderHex); }, -16, kTweak},
      {"tweak n before null out", [&] { return tweak_pubkey(s, {}, kOrderHex, true); }, -16, kTweak},
      {"null out", [&] { return tweak_pubkey(s, {0, 1}, kSomeTweakHex, true); }, -253, kNull},
  });
}

TEST_F(Bip340LocalChecks, GetXpubAndExportIdCheckInOrder) {
  const std::string& s = share();
  const std::string identity = with_identity_key(s);
  // For both functions the share is decoded first and the out pointer checked last. An ECDSA
  // record is refused by its tag, not read as a BIP340 share.
  expect_refusals({
      {"xpub: odd-length share", [] { return get_xpub("abc"); }, -3, kShare + "Invalid hex encoding"},
      {"xpub: identity key", [&] { return get_xpub(identity); }, -3, kIdentityKey},
      {"xpub: identity key before null out", [&] { return get_xpub(identity, true); }, -3, kIdentityKey},
      {"xpub: an ECDSA record", [] { return get_xpub(test::share_fixture("latest").at("record")); }, -3,
       kShare + "Invalid secret share: Invalid StorableSecretShare tag"},
      {"xpub: null out", [&] { return get_xpub(s, true); }, -253, kNull},
      {"export id: bad share", [] { return export_id("0g"); }, -3, kShare + "Invalid hex encoding"},
      {"export id: identity key", [&] { return export_id(identity); }, -3, kIdentityKey},
      {"export id: bad share before null out", [] { return export_id("0g", true); }, -3, kShare + "Invalid hex encoding"},
      {"export id: null out", [&] { return export_id(s, true); }, -253, kNull},
  });
}

TEST_F(Bip340LocalChecks, DerivePubkeyFromXpubChecksInOrder) {
  static const std::string kXpubTooLong =
      "Invalid Xpub base58 encoding: buffer provided to decode base58 encoded string into was too small";
  const std::string xpub = ok(get_xpub(share()));
  // The expected message lists the key's 33 bytes in decimal: 2, thirty-one zeros and 7.
  std::string off_curve_list = "[2, ";
  for (int i = 0; i < 31; ++i) off_curve_list += "0, ";
  off_curve_list += "7]";
  // Vector 5's xpub with the key prefix 04, and the identity's 33 zero bytes.
  const std::string prefix04 =
      "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Txnt3siSujt9RCVYsx4qHZGc62TG4McvMGcAUjeuwZdduYEvFn";
  // Overwrites the 33 key bytes from byte 45 onward with zeros and re-encodes with a valid
  // checksum, so only the key check can refuse it.
  crypto::Bytes zero_key = payload_of(xpub);
  std::fill(zero_key.begin() + 45, zero_key.end(), 0);
  const std::string identity_xpub = crypto::base58check_encode(zero_key);
  // Vector 2's master xpub with its last character changed.
  const std::string bad_checksum = std::string(kV2_m.xpub).substr(0, 110) + "z";
  // The order proven here: the xpub text (UTF-8, base58 size and checksum, length 78, version, key
  // on the curve), then the path pointer, then the tweak format, then the indices and depth, then
  // the tweak range, and the out pointer last.
  expect_refusals({
      {"empty text", [] { return from_xpub("", {}); }, -17,
       kXpub + "Invalid Xpub base58 encoding: base58ck data not long enough to contain checksum"},
      {"not UTF-8", [] { return from_xpub(kBadUtf8, {}); }, -17, kXpub + kUtf8},
      {"wrong checksum", [&] { return from_xpub(bad_checksum, {}); }, -17,
       kXpub + "Invalid Xpub base58 encoding: base58ck checksum [226, 51, 162, 82] did not match expected [226, 51, 162, 129]"},
      {"77-byte record", [] { return from_xpub(kShortXpub, {}); }, -17,
       kXpub + "Invalid Xpub length, expected: 78, found: 77"},
      {"1 MiB, refused before decoding", [] { return from_xpub(std::string(1 << 20, 'z'), {}); }, -17,
       kXpub + kXpubTooLong},
      {"119 characters ending in a bad one", [] { return from_xpub(std::string(118, 'z') + "0", {}); }, -17,
       kXpub + kXpubTooLong},
      {"an xprv text", [] { return from_xpub(kV2_m.xprv, {}); }, -17,
       kXpub + "Invalid Xpub version, expected: 488B21E, found: 488ADE4"},
      {"key off the curve", [] { return from_xpub(kOffCurveXpub, {}); }, -17, kXpub + "Invalid public key: " + off_curve_list},
      {"key prefix 04", [&] { return from_xpub(prefix04, {}); }, -17,
       kXpub + "Invalid public key: " + key_list(payload_of(prefix04))},
      {"key the identity", [&] { return from_xpub(identity_xpub, {}); }, -17,
       kXpub + "Invalid public key: " + key_list(zero_key)},
      {"bad xpub before null path and bad tweak",
       [] {
         // An xprv text with a null path and a bad tweak: the xpub version refusal (-17) comes
         // first.
         return run([](HeapString* out) {
           return velto_bip340_derive_pubkey_from_xpub(cstr(kV2_m.xprv), U32Array{nullptr, 3}, cstr("x"), out);
         });
       },
       -17, kXpub + "Invalid Xpub version, expected: 488B21E, found: 488ADE4"},
      {"bad xpub before null out", [] { return from_xpub(kShortXpub, {}, "", true); }, -17,
       kXpub + "Invalid Xpub length, expected: 78, found: 77"},
      {"path null with count, before a bad tweak",
       [&] {
         return run([&](HeapString* out) {
           // A valid xpub; now the null path with count 3 is refused before the tweak "x".
           return velto_bip340_derive_pubkey_from_xpub(cstr(xpub), U32Array{nullptr, 3}, cstr("x"), out);
         });
       },
       -11, kPath + ", Context: Received a slice with null pointer, but length: 3"},
      {"tweak of 63 digits, before a hardened index", [&] { return from_xpub(xpub, {2147483648u}, std::string(63, 'a')); },
       -16, kTweak + ", Context: " + kTweakLength63},
      {"hardened second index, before a tweak out of range", [&] { return from_xpub(xpub, {1, 2147483648u}, kOrderHex); },
       -11, kPath},
      {"depth 255 cannot grow", [] { return from_xpub(kDepth255Xpub, {0}); }, -11, kPath},
      {"tweak n", [&] { return from_xpub(xpub, {3}, kOrderHex); }, -16, kTweak},
      {"tweak n before null out", [&] { return from_xpub(xpub, {}, kOrderHex, true); }, -16, kTweak},
      {"null out", [&] { return from_xpub(xpub, {0}, kSomeTweakHex, true); }, -253, kNull},
  });
}

TEST(Bip340LocalFn, DerivePrivateKeyFromXprivChecksInOrder) {
  // Parse failures of the xprv text come back wrapped in "Executor Failed: `…`", with the inner
  // message inside the backticks.
  const std::string kWrapped = kXpriv + "Executor Failed: `";
  // Here the path pointer is checked after the text's UTF-8 but before the text is parsed as an
  // xprv; hardened indices are refused after parsing, and the out pointer is checked last.
  expect_refusals({
      {"not UTF-8, before a null path",
       [] {
         return run([](HeapString* out) {
           return velto_bip340_derive_private_key_from_xpriv(cstr(kBadUtf8), U32Array{nullptr, 1}, out);
         });
       },
       -12, kXpriv + kUtf8},
      {"null with length",
       [] {
         return run([](HeapString* out) {
           // A null text pointer with length 4 draws the xpriv code -12, not a path code.
           return velto_bip340_derive_private_key_from_xpriv(ConstStr{nullptr, 4}, {}, out);
         });
       },
       -12, kXpriv + "Received a slice with null pointer, but length: 4"},
      // The path pointer is looked at before the text is parsed.
      {"null path before a bad record",
       [] {
         return run([](HeapString* out) {
           // kOrderXprv would fail to parse, yet the null path pointer (-11) is reported, showing
           // the order.
           return velto_bip340_derive_private_key_from_xpriv(cstr(kOrderXprv), U32Array{nullptr, 1}, out);
         });
       },
       -11, kPath + ", Context: Received a slice with null pointer, but length: 1"},
      {"an xpub text", [] { return from_xpriv(kV2_m.xpub, {}); }, -12,
       kWrapped + "Invalid version: 488B21E, expected: 488ADE4`"},
      {"private key n", [] { return from_xpriv(kOrderXprv, {}); }, -12, kWrapped + "The encoded private key is invalid`"},
      {"wrong checksum (vector 5)", [] { return from_xpriv(kBadChecksumXprv, {}); }, -12,
       kWrapped + "Invalid base58 encoding: base58ck checksum [231, 126, 157, 113] did not match expected [231, 126, 157, 91]`"},
      {"bad record before a hardened index", [] { return from_xpriv(kOrderXprv, {2147483648u}); }, -12,
       kWrapped + "The encoded private key is invalid`"},
      {"bad record before null out", [] { return from_xpriv(kV2_m.xpub, {}, true); }, -12,
       kWrapped + "Invalid version: 488B21E, expected: 488ADE4`"},
      {"hardened second index", [] { return from_xpriv(kV2_m.xprv, {1, 2147483648u}); }, -11, kPath},
      {"hardened index before null out", [] { return from_xpriv(kV2_m.xprv, {2147483648u}, true); }, -11, kPath},
      {"null out", [] { return from_xpriv(kV2_m.xprv, {0}, true); }, -253, kNull},
  });
}

// ---------------------------------------------------------------------------
// Export id.

TEST(Bip340LocalFn, ExportIdIsTheKeygenIdOfTheTransportKey) {
  // A fresh identity whose hex secret becomes party 1's transport private key.
  const testing::Identity identity = testing::new_identity();
  ASSERT_FALSE(identity.secret.empty());
  const crypto::Bytes secret_bytes = test::unhex(identity.secret);
  ByteArray<32> priv{};
  // Copies the secret's bytes into the front of a 32-byte array.
  std::copy(secret_bytes.begin(), secret_bytes.end(), priv.begin());
  const Dealing d = deal(key_with_parity(true), kChain, 2, 3, 7, noise::keypair_from_private(priv).value());
  // Party 1's export id must equal the keygen id of that identity.
  EXPECT_EQ(ok(export_id(d.texts[0])), identity.id);
  // The other parties' ids are their own, and every share of the key lists
  // each party under the id that party's share reports.
  for (std::size_t i = 0; i < d.texts.size(); ++i) {
    const std::string own = ok(export_id(d.texts[i]));
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(own, ok(export_id(d.texts[j])));
    for (const auto& other : d.shares) {
      // Every share's map, rendered as base58 of the public key, must give party i + 1 the id that
      // party's own share reports.
      EXPECT_EQ(crypto::base58_encode(other.partyid_pubkey_map.at(PartyId::unchecked(i + 1)).bytes()), own);
    }
  }
}

// ---------------------------------------------------------------------------
// Offline export.

class Bip340OfflineExport : public ::testing::Test {
 protected:
  // Built once for the whole suite and shared by every test in it; tests only read these dealings.
  // The seeds 10 to 14 give every dealing its own transport keys.
  static void SetUpTestSuite() {
    master_xprv_ = new std::string(bip32_vector1_master("xprv"));
    const Scalar key = private_key_of(*master_xprv_);
    const ByteArray<32> chain = chain_code_of(*master_xprv_);
    a_ = new Dealing(deal(key, chain, 2, 3, 10));
    again_ = new Dealing(deal(key, chain, 2, 3, 11));     // the same key dealt anew (a refresh)
    three_ = new Dealing(deal(key, chain, 3, 5, 12));     // the same key at threshold 3
    other_ = new Dealing(deal(key_with_parity(true), chain, 2, 3, 13));  // another key
    other_chain_ = new Dealing(deal(key, kChain, 2, 3, 14));             // the key with another chain code
  }
  // Frees what SetUpTestSuite allocated, after the suite's last test.
  static void TearDownTestSuite() {
    delete master_xprv_;
    delete a_;
    delete again_;
    delete three_;
    delete other_;
    delete other_chain_;
  }

  // Vector 1's master xprv text, the expected output of a good export.
  static std::string* master_xprv_;
  static Dealing* a_;
  static Dealing* again_;
  static Dealing* three_;
  static Dealing* other_;
  static Dealing* other_chain_;
};

std::string* Bip340OfflineExport::master_xprv_ = nullptr;
Dealing* Bip340OfflineExport::a_ = nullptr;
Dealing* Bip340OfflineExport::again_ = nullptr;
Dealing* Bip340OfflineExport::three_ = nullptr;
Dealing* Bip340OfflineExport::other_ = nullptr;
Dealing* Bip340OfflineExport::other_chain_ = nullptr;

TEST_F(Bip340OfflineExport, SharesGiveBackTheDealtKey) {
  const auto& a = a_->texts;
  const auto& t3 = three_->texts;
  // Vector 1's master key dealt 2-of-3 and 3-of-5: the published xprv text.
  const std::vector<std::vector<std::string>> sets = {
      {a[0], a[1]}, {a[2], a[0]}, {a[1], a[2]}, {a[0], a[1], a[2]},
      {t3[4], t3[0], t3[2]}, {t3[1], t3[3], t3[0], t3[4]}, {t3[0], t3[1], t3[2], t3[3], t3[4]},
  };
  // Any subset of at least the threshold, in any order and up to all shares, must give back the
  // same xprv text.
  for (std::size_t i = 0; i < sets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ok(offline(sets[i])), *master_xprv_);
  }
  // The rebuilt key's children are the shares' children.
  const std::string xprv = ok(offline({a[0], a[1]}));
  // The child derived from the exported xprv must match the child derived from a share that was
  // not part of the export, here at path 5/9.
  const Scalar child = *Scalar::from_bytes_checked(test::unhex(ok(from_xpriv(xprv, {5, 9}))));
  EXPECT_EQ(x_hex_of(libsecp_pubkey(child)), ok(tweak_pubkey(a[2], {5, 9}, "")));
}

TEST_F(Bip340OfflineExport, MixesAreRefusedInOrder) {
  const auto& a = a_->texts;
  const auto& t3 = three_->texts;
  const auto& again = again_->texts;
  // Refusal for sets that pass the count and duplicate checks but whose interpolation the export
  // then rejects.
  const std::string kInvalidKey = kExec + "Executor Failed: `The private key is invalid`";
  // The order proven here: the share count (a null array counts as empty), then each element
  // decoded in order, then the array limit of 8192, then duplicates, then the first share's
  // threshold, then key and chain-code compatibility, then the rebuilt key, and the out pointer
  // last.
  expect_refusals({
      {"null array with a count: no shares",
       [] {
         return run([](HeapString* out) {
           // A null pointer with count 2 is reported as zero shares, too_few(1, 0).
           return velto_bip340_offline_export_full_private_key(ConstStrArray{nullptr, 2}, out);
         });
       },
       -8, kExec + too_few(1, 0)},
      {"no shares", [] { return offline({}); }, -8, kExec + too_few(1, 0)},
      {"first bad element wins", [&] { return offline({a[0], "zz", kBadUtf8}); }, -3, kShare + "Invalid hex encoding"},
      {"identity key after a good share", [&] { return offline({a[0], with_identity_key(a[1])}); }, -3, kIdentityKey},
      {"bad element after a duplicate", [&] { return offline({a[0], a[0], kBadUtf8}); }, -3, kShare + kUtf8},
      {"8193 shares",
       [&] {
         return run([&](HeapString* out) {
           // Only one ConstStr exists, but the count says 8193, and the expected refusal is the
           // length limit.
           const ConstStr one = cstr(a[0]);
           return velto_bip340_offline_export_full_private_key(ConstStrArray{&one, 8193}, out);
         });
       },
       -3, kShare + "Received a slice of length 8193, but at most 8192 elements are accepted"},
      {"the same share twice", [&] { return offline({a[0], a[1], a[0]}); }, -8, kExec + kDuplicate},
      {"duplicate before too few", [&] { return offline({t3[0], t3[0]}); }, -8, kExec + kDuplicate},
      {"fewer than the threshold", [&] { return offline({a[1]}); }, -8, kExec + too_few(2, 1)},
      {"two keys", [&] { return offline({a[0], other_->texts[1]}); }, -8, kExec + kIncompatible},
      {"one key, two chain codes", [&] { return offline({a[0], other_chain_->texts[1]}); }, -8, kExec + kIncompatible},
      // Thresholds differ: the first share's threshold is the one required.
      {"thresholds 3 then 2, two shares", [&] { return offline({t3[0], a[1]}); }, -8, kExec + too_few(3, 2)},
      {"thresholds 2 then 3", [&] { return offline({a[0], t3[1]}); }, -8, kInvalidKey},
      {"thresholds 3, 3, 2", [&] { return offline({t3[0], t3[1], a[2]}); }, -8, kInvalidKey},
      // Same key and chain code, shares of two dealings.
      {"shares of two refreshes", [&] { return offline({a[0], again[1]}); }, -8, kInvalidKey},
      {"two shares of one party beside a good pair", [&] { return offline({a[1], a[0], again[0]}); }, -8, kInvalidKey},
      {"bad set before null out", [&] { return offline({a[0], other_->texts[1]}, true); }, -8, kExec + kIncompatible},
      {"null out", [&] { return offline({a[0], a[1]}, true); }, -253, kNull},
  });
}

}  // namespace bip340_local_test
}  // namespace velto::executor
