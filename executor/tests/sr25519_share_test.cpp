// The stored sr25519 share record against a record assembled byte by byte
// from its layout, its refusals, and the consistency check that keeps an
// inconsistent share out of the protocols.
#include "executor/records/sr25519_share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/tests/share_fixtures.hpp"

namespace velto::executor {
namespace sr25519_share_test {

using crypto::EdScalar;
using crypto::RistrettoPoint;
using test::hex;
using test::patch;

// Builds a keypair from the 32 private bytes start, start+1, …, start+31, so keypair(1) uses bytes
// 1 to 32; value() assumes that key is accepted.
noise::NoiseKeyPair keypair(std::uint8_t start) {
  crypto::ByteArray<32> priv{};
  for (std::size_t i = 0; i < 32; ++i) priv[i] = static_cast<std::uint8_t>(start + i);
  return noise::keypair_from_private(priv).value();
}

// A consistent share: the group key is 5·B, the secret share is 7, the own id is 2, with n = 3 and
// t = 2, and map entry 2 holds the transport keypair's own public key.
Sr25519StorableSecretShare sample_share() {
  const noise::NoiseKeyPair own = keypair(1);
  return Sr25519StorableSecretShare{
      frost::Sr25519KeyShare{RistrettoPoint::base_mul(EdScalar::from_u64(5)), EdScalar::from_u64(7),
                             PartyId::unchecked(2), 3, 2},
      own,
      {{PartyId::unchecked(1), keypair(40).public_key()},
       {PartyId::unchecked(2), own.public_key()},
       {PartyId::unchecked(3), keypair(80).public_key()}}};
}

// Hex of the layout, in order: the 7 bytes of "sr25519", a variant byte 00, a 32-byte point, a
// 32-byte scalar, then id, n and t as two-byte little-endian values (2 is "0200"), the 32-byte
// private key, a one-byte entry count, and an id plus a public key for each entry.
std::string expected_text(const Sr25519StorableSecretShare& s) {
  std::string out = hex(crypto::as_bytes("sr25519")) + "00" + hex(s.key_share.group_key.to_bytes()) +
                    hex(s.key_share.secret_share.to_bytes()) + "0200" + "0300" + "0200" +
                    hex(s.transport_keypair.private_key().span()) + "03";
  for (const auto& [id, key] : s.partyid_pubkey_map) {
    // Only ids 1 to 3 occur in the sample, so any other id falls to "0300".
    out += id.value() == 1 ? "0100" : id.value() == 2 ? "0200" : "0300";
    out += hex(key.bytes());
  }
  return out;
}

// Byte offsets of the fields.
constexpr std::size_t kVariantAt = 7, kKeyAt = 8, kScalarAt = 40, kIdAt = 72, kNAt = 74, kTAt = 76, kPrivAt = 78;

// The encoding must match the hand-built text exactly, and decoding it must give back an equal
// share.
TEST(Sr25519Share, LayoutAndRoundTrip) {
  const Sr25519StorableSecretShare share = sample_share();
  const std::string text = sr25519_share_encode(share);
  EXPECT_EQ(text, expected_text(share));
  auto back = sr25519_share_decode(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(*back == share);
  // Upper-case hex reads too.
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(sr25519_share_decode(upper));
}

TEST(Sr25519Share, RefusedRecords) {
  const std::string good = sr25519_share_encode(sample_share());
  // A scalar equal to l is refused, so the reader takes scalars only below l.
  const std::string l_hex = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  struct Case {
    const char* name;
    std::string text;
    std::string source;
  };
  // Each case spoils one field, and the expected text is the display of the wrapped source error.
  const std::vector<Case> cases = {
      {"other prefix", patch(good, 0, "7332"), "Invalid StorableSecretShare tag"},
      {"variant 1", patch(good, kVariantAt, "01"), "Invalid StorableSecretShare tag"},
      {"group key not a point", patch(good, kKeyAt, std::string(64, 'f')), "Invalid RistrettoPoint"},
      {"secret share = l", patch(good, kScalarAt, l_hex), "Invalid Scalar"},
      {"party id 0", patch(good, kIdAt, "0000"), "Zero value in a NonZero type"},
      {"8193 parties", patch(good, kNAt, "0120"), "Invalid number of parties"},
      {"threshold 0", patch(good, kTAt, "0000"), "Invalid number of parties"},
      {"zero transport key", patch(good, kPrivAt, std::string(64, '0')), "Invalid private key"},
      {"cut in the map", good.substr(0, good.size() - 2), "Out of bounds"},
  };
  for (const Case& c : cases) {
    auto r = sr25519_share_decode(c.text);
    ASSERT_FALSE(r) << c.name;
    ASSERT_NE(r.error().source(), nullptr) << c.name;
    EXPECT_EQ(r.error().source()->display(), c.source) << c.name;
  }
  // Removing one digit leaves an odd count, which cannot split into whole bytes.
  EXPECT_FALSE(sr25519_share_decode(good.substr(1)));  // odd length
}

// These spoils keep every field valid on its own but break relations between fields: t = 4 against
// n = 3, the own id absent from the map, and a map key that differs from the transport keypair's
// public key.
TEST(Sr25519Share, InconsistentSharesAreRefusedBeforeUse) {
  EXPECT_TRUE(sr25519_share_checked_key_share(sample_share()));
  struct Case {
    const char* name;
    void (*spoil)(Sr25519StorableSecretShare&);
  };
  const std::vector<Case> cases = {
      {"threshold above the parties", [](Sr25519StorableSecretShare& s) { s.key_share.threshold = 4; }},
      {"own id missing from the map",
       [](Sr25519StorableSecretShare& s) { s.partyid_pubkey_map.erase(PartyId::unchecked(2)); }},
      {"another key under the own id",
       [](Sr25519StorableSecretShare& s) { s.partyid_pubkey_map.at(PartyId::unchecked(2)) = keypair(9).public_key(); }},
  };
  for (const Case& c : cases) {
    Sr25519StorableSecretShare s = sample_share();
    c.spoil(s);
    // Such records read (the reader checks fields, not their relations) ...
    ASSERT_TRUE(sr25519_share_decode(sr25519_share_encode(s))) << c.name;
    // ... and are refused before any session.
    const auto r = sr25519_share_checked_key_share(s);
    ASSERT_FALSE(r) << c.name;
    // All three faults give the same message, so it does not say which relation failed.
    EXPECT_EQ(r.error().display(), "The provided serialized key share is invalid") << c.name;
  }
}

}  // namespace sr25519_share_test
}  // namespace velto::executor
