/*
 * Checks the byte codecs for Ed25519 points and scalars and for ristretto255 points. Each test
 * decodes fixed 32-byte encodings and expects the refused ones to fail with a named custom error.
 * The accepted ones must encode back to the same bytes. Short input must fail on length, and point
 * sequences must charge the decoder's heap count.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sised/ed25519_codec.hpp"
#include "sised/ristretto255_codec.hpp"

namespace velto::sised {
namespace curve25519_codec_test {

using crypto::Bytes;
using crypto::EdPoint;
using crypto::EdScalar;
using crypto::RistrettoPoint;

// Turns each pair of hex digits into one byte. A trailing odd digit is dropped, and a non-hex pair
// makes std::stoi throw, so the tables must hold only well-formed hex.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// One table row: the label that SCOPED_TRACE shows on failure, the hex of the encoding, and
// whether decode must succeed.
struct PointCase {
  std::string what;
  std::string_view bytes;
  bool accepted;
};

TEST(EdPointCodec, SubgroupPointsOnly) {
  const std::vector<PointCase> cases = {
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
      {"identity", "0100000000000000000000000000000000000000000000000000000000000000", true},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", false},
      {"y = p, not canonical", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = hex(c.bytes);
    auto p = decode<EdPoint>(b);
    if (!c.accepted) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error(), SisedError::custom("Invalid EdwardsPoint"));
      continue;
    }
    ASSERT_TRUE(p.has_value());
    // An accepted encoding must be the only form of its point, so re-encoding yields exactly the
    // input bytes.
    EXPECT_EQ(encode(*p).value(), b);
  }
  // Checks the decoded value, not just the round trip: the first row must equal the library's base
  // point.
  EXPECT_TRUE(decode<EdPoint>(hex(cases[0].bytes)).value() == EdPoint::base());
  // A 31-byte input is short of a full point, so decode fails on length (OutOfBounds) before any
  // validity check.
  EXPECT_EQ(decode<EdPoint>(Bytes(31, 1)).error().kind(), SisedError::Kind::OutOfBounds);

  // Sequences are charged 160 per point.
  const Bytes two = encode(std::vector<EdPoint>{EdPoint::base(), EdPoint::identity()}).value();
  Decoder d(two);
  ASSERT_TRUE(Codec<std::vector<EdPoint>>::decode(d).has_value());
  // Two points at 160 each give 320. The charge is kept on the Decoder, which is why the sequence
  // codec is driven directly here instead of through decode<>.
  EXPECT_EQ(d.heap_charged(), 320u);
}

TEST(EdScalarCodec, CanonicalLittleEndianOnly) {
  // Scalars are read little-endian, so the most significant byte is the last pair of the string.
  auto below = decode<EdScalar>(hex("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"));
  ASSERT_TRUE(below.has_value());
  EXPECT_TRUE(*below + EdScalar::one() == EdScalar::zero());  // l - 1
  // This differs from the previous row only in the first, lowest byte, one higher, and it is
  // refused as not canonical.
  auto order = decode<EdScalar>(hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"));
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error(), SisedError::custom("Invalid Scalar"));
  // 0x0102 is written low byte first, 02 then 01, and padded with zeros to 32 bytes.
  EXPECT_EQ(encode(EdScalar::from_u64(0x0102)).value(), hex("0201000000000000000000000000000000000000000000000000000000000000"));
}

TEST(RistrettoCodec, ValidEncodingsOnly) {
  const std::vector<PointCase> cases = {
      {"base point", "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76", true},
      {"identity", "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"negative field element", "0100000000000000000000000000000000000000000000000000000000000000", false},
      {"not canonical", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = hex(c.bytes);
    auto p = decode<RistrettoPoint>(b);
    if (!c.accepted) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error(), SisedError::custom("Invalid RistrettoPoint"));
      continue;
    }
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(encode(*p).value(), b);
  }
  // As for Edwards points, the first row must decode to the library's base point.
  EXPECT_TRUE(decode<RistrettoPoint>(hex(cases[0].bytes)).value() == RistrettoPoint::base());
}

}  // namespace curve25519_codec_test
}  // namespace velto::sised
