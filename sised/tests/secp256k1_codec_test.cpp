/*
 * Checks the secp256k1 codecs for scalars, points and vectors of them. Scalars are 32 big-endian
 * bytes that must lie below the group order. Points are 33-byte compressed encodings, with an
 * all-zero form for the identity. Vectors carry a varint count, and their heap charge is checked
 * against a budget from that count alone, before any item is read. Within the budget, an item's
 * own error comes back unchanged.
 */
#include "sised/secp256k1_codec.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velto::sised {
namespace secp256k1_codec_test {

using crypto::Bytes;
using crypto::Point;
using crypto::Scalar;

// Same parsing as in the curve25519 test: pairs of hex digits become bytes, and a trailing odd
// digit is ignored.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Uses the codec's own varint writer, so the hand-built messages below carry exactly the count
// prefix the decoder expects.
Bytes varint_bytes(std::uint64_t v) {
  Bytes out;
  Sink s = Sink::buffer(out);
  write_varint(s, v);
  return out;
}

constexpr std::string_view kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
constexpr std::string_view kOrderMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
constexpr std::string_view kGx = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

TEST(ScalarCodec, RangeCheckAndRoundTrip) {
  struct Case {
    Bytes bytes;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {hex(kOrder), false},
      {Bytes(32, 0xFF), false},
      {hex(kOrderMinus1), true},
      {Bytes(32, 0x00), true},
      {hex("0000000000000000000000000000000000000000000000000000000000000102"), true},
  };
  for (const auto& c : cases) {
    // The raw bytes label each row, since these cases have no names.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto s = decode<Scalar>(c.bytes);
    if (!c.accepted) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error(), SisedError::custom("Invalid Scalar"));
      continue;
    }
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(encode(*s).value(), c.bytes);  // big-endian, both ways
  }
  // Confirms big-endian reading: the value in the last two bytes, 0x0102, shows up in words()[0].
  EXPECT_EQ(decode<Scalar>(hex("0000000000000000000000000000000000000000000000000000000000000102"))->words()[0],
            0x102u);
  // Length is checked before range, so 31 bytes fail as OutOfBounds, not as an invalid scalar.
  EXPECT_EQ(decode<Scalar>(Bytes(31, 0)).error().kind(), SisedError::Kind::OutOfBounds);
  EXPECT_EQ(encoded_size(Scalar::one()), 32u);
}

TEST(PointCodec, AcceptedAndRefusedEncodings) {
  const Bytes g02 = hex(std::string("02") + std::string(kGx));
  struct Case {
    std::string what;
    Bytes bytes;
    std::optional<Point> point;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"identity", Bytes(33, 0), Point::identity()},
      {"generator", g02, Point::generator()},
      {"negated generator", hex(std::string("03") + std::string(kGx)), -Point::generator()},
      {"compact form 05 is the even-y point", hex(std::string("05") + std::string(kGx)), Point::generator()},
      {"uncompressed prefix", hex(std::string("04") + std::string(kGx)), std::nullopt},
      {"zero prefix with non-zero x", hex(std::string("00") + std::string(kGx)), std::nullopt},
      {"x without a point", hex("020000000000000000000000000000000000000000000000000000000000000005"), std::nullopt},
      {"x = 0 has no point either", hex("020000000000000000000000000000000000000000000000000000000000000000"),
       std::nullopt},
      {"x not below p", hex("02ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = decode<Point>(c.bytes);
    if (!c.point) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error(), SisedError::custom("Invalid Compressed AffinePoint"));
      continue;
    }
    ASSERT_TRUE(p.has_value());
    // Compares by value, since different prefixes (02 and 05) decode to the same point.
    EXPECT_TRUE(*p == *c.point);
  }
  EXPECT_EQ(encode(Point::identity()).value(), Bytes(33, 0));
  EXPECT_EQ(encode(Point::generator()).value(), g02);
  // 32 bytes is one short of a compressed point.
  EXPECT_EQ(decode<Point>(Bytes(32, 0)).error().kind(), SisedError::Kind::OutOfBounds);
}

TEST(PointCodec, MultiplesRoundTripInSequences) {
  std::vector<Point> points;
  Point p = Point::identity();
  // Builds 0·G through 19·G by repeated addition, so the vector holds the identity and nineteen
  // further multiples.
  for (int i = 0; i < 20; ++i) {
    points.push_back(p);
    p += Point::generator();
  }
  const Bytes msg = encode(points).value();
  // One count byte for 20 items, plus 33 bytes per point.
  ASSERT_EQ(msg.size(), 1 + 20 * 33u);
  Decoder d(msg);
  auto back = Codec<std::vector<Point>>::decode(d);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE((*back)[i] == points[i]) << i;
  // Each point is charged 120 against the heap budget, so 20 points charge 2,400.
  EXPECT_EQ(d.heap_charged(), 20u * 120u);

  // The item readers are the element decoders.
  Decoder one(msg);
  // Skips the count so that the cursor sits on the first point.
  ASSERT_TRUE(one.read_varint().has_value());
  EXPECT_TRUE(read_compressed_point_seq_next(one).value().is_identity());
  EXPECT_TRUE(read_compressed_point_seq_next(one).value() == Point::generator());
}

TEST(HeapBudget, PointAndScalarSequenceLimits) {
  // 34,952 points: charge 4,194,240, within the budget.
  {
    // Every item is the all-zero identity encoding, which decodes fine: 34,952 × 120 = 4,194,240.
    Bytes msg = varint_bytes(34'952);
    msg.resize(msg.size() + 34'952 * 33, 0x00);
    auto r = decode<std::vector<Point>>(msg);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    EXPECT_EQ(r->size(), 34'952u);
  }
  // 34,953 are refused on the count alone: the input holds a single,
  // invalid point, which is never read.
  {
    // 34,953 × 120 = 4,194,360 is past the budget, so the limit lies between these two charges.
    Bytes msg = varint_bytes(34'953);
    msg.resize(msg.size() + 33, 0x07);
    auto r = decode<std::vector<Point>>(msg);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SisedError::Kind::HeapSizeLimitExceeded);
  }
  {
    // 131,072 zero scalars are accepted and 131,073 are refused on the count alone. The boundary
    // for scalars is therefore at this length.
    Bytes msg = varint_bytes(131'072);
    msg.resize(msg.size() + 131'072 * 32, 0x00);
    // Only the final byte changes, which makes the last scalar 5 in big-endian.
    msg.back() = 0x05;
    auto r = decode<std::vector<Scalar>>(msg);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 131'072u);
    EXPECT_TRUE(r->back() == Scalar::from_u64(5));
  }
  {
    Bytes msg = varint_bytes(131'073);
    // Just one all-0xFF item follows. It would be out of range, but the count is refused first.
    msg.resize(msg.size() + 32, 0xFF);
    auto r = decode<std::vector<Scalar>>(msg);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SisedError::Kind::HeapSizeLimitExceeded);
  }
  // Within the budget, a bad item is reported as itself.
  {
    // Two scalars: zero, then the kOrder bytes, which are the first item to fail.
    Bytes msg = varint_bytes(2);
    msg.resize(msg.size() + 32, 0x00);
    const Bytes n = hex(kOrder);
    msg.insert(msg.end(), n.begin(), n.end());
    EXPECT_EQ(decode<std::vector<Scalar>>(msg).error(), SisedError::custom("Invalid Scalar"));
  }
}

}  // namespace secp256k1_codec_test
}  // namespace velto::sised
