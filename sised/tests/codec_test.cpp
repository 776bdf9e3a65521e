/*
 * Unit tests for the sised codec: varint forms and their refusals, error texts, PartyId, the heap
 * budget charged while decoding, the exact byte layout of each value kind, and the sinks behind
 * encode, encode_append, hash_into and encode_to_writer. Most tests write the expected bytes out
 * by hand, compare them with the encoder's output, then decode them back and compare the values. A
 * few local types reach cases that library types would make costly: HugeBlob claims a length
 * without holding it, HeavyItem declares a large heap size, and Everything puts every value kind
 * into one record. Failures are checked either by error kind or by the exact display and debug
 * text.
 */
#include "sised/codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <unordered_set>
#include <variant>
#include <vector>

namespace velto::sised {
namespace codec_test {

using crypto::ByteArray;
using crypto::Bytes;
using crypto::ByteSpan;

// Encodes `v` and records a failure as a non-fatal test failure. It returns empty bytes in that
// case, so the calling test keeps running and fails at its own comparison.
Bytes encoded(const auto& v) {
  auto r = encode(v);
  EXPECT_TRUE(r.has_value());
  return r.value_or(Bytes{});
}

// ---------------------------------------------------------------------------
// Varints

struct VarintCase {
  std::uint64_t value;
  Bytes bytes;
};

// Each case is a boundary of the marker scheme. Up to 251 a value is one byte; 0xFC, 0xFD, 0xFE
// and 0xFF are followed by 1, 2, 3 or 4 little-endian bytes. For example 256 = 0x0100 becomes FD
// 00 01.
TEST(Varint, EncodesShortestFormAndDecodesBack) {
  const std::vector<VarintCase> cases = {
      {0, {0x00}},
      {1, {0x01}},
      {251, {0xFB}},
      {252, {0xFC, 0xFC}},
      {255, {0xFC, 0xFF}},
      {256, {0xFD, 0x00, 0x01}},
      {65'535, {0xFD, 0xFF, 0xFF}},
      {65'536, {0xFE, 0x00, 0x00, 0x01}},
      {16'777'215, {0xFE, 0xFF, 0xFF, 0xFF}},
      {16'777'216, {0xFF, 0x00, 0x00, 0x00, 0x01}},
      {4'294'967'295, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes out;
    Sink sink = Sink::buffer(out);
    write_varint(sink, c.value);
    EXPECT_TRUE(sink.ok());
    EXPECT_EQ(out, c.bytes);
    // varint_size must agree with the bytes actually written, because the size pass relies on it
    // to predict the encoding's length.
    EXPECT_EQ(varint_size(c.value), c.bytes.size());

    Decoder d(c.bytes);
    auto v = d.read_varint();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.value);
    // No bytes may be left over, so the decoder consumed exactly the marker plus its k bytes.
    EXPECT_EQ(d.remaining(), 0u);
  }
}

struct BadVarint {
  Bytes bytes;
  SisedError::Kind kind;
};

// The first five cases are well formed but not shortest, so each value has a shorter encoding. FC
// FB is 251, which fits in one byte; FD FF 00 is 255, which fits in FC FF; FF 01 02 03 00 is
// 0x030201, which fits in four bytes. The remaining cases end before the marker's bytes do and
// fail as OutOfBounds instead.
TEST(Varint, RefusesNonShortestAndTruncatedForms) {
  const std::vector<BadVarint> cases = {
      {{0xFC, 0xFB}, SisedError::Kind::InvalidVarIntEncoding},
      {{0xFC, 0x00}, SisedError::Kind::InvalidVarIntEncoding},
      {{0xFD, 0xFF, 0x00}, SisedError::Kind::InvalidVarIntEncoding},
      {{0xFE, 0x00, 0x00, 0x00}, SisedError::Kind::InvalidVarIntEncoding},
      {{0xFF, 0x01, 0x02, 0x03, 0x00}, SisedError::Kind::InvalidVarIntEncoding},
      {{0xFD, 0x01}, SisedError::Kind::OutOfBounds},
      {{0xFF, 0x01, 0x02, 0x03}, SisedError::Kind::OutOfBounds},
      {{0xFC}, SisedError::Kind::OutOfBounds},
      {{}, SisedError::Kind::OutOfBounds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    Decoder d(c.bytes);
    auto v = d.read_varint();
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().kind(), c.kind);
  }
}

TEST(Varint, ValueAboveU32FailsAndStopsTheEncoding) {
  Bytes out;
  Sink sink = Sink::buffer(out);
  write_varint(sink, 7);
  // 2^32 is one above kMaxVarint, so the sink records the encoder's failure here and writes
  // nothing for this value.
  write_varint(sink, std::uint64_t{1} << 32);
  write_varint(sink, 9);  // ignored: the first failure ends the encoding
  EXPECT_FALSE(sink.ok());
  ASSERT_TRUE(sink.encode_error().has_value());
  EXPECT_EQ(sink.encode_error()->display(), "usize is limited to u32");
  EXPECT_EQ(sink.encode_error()->debug(), "Custom(\"usize is limited to u32\")");
  // Only the 7 written before the failure is in the buffer. The 9 never arrives because the
  // failure is sticky.
  EXPECT_EQ(out, Bytes{7});
}

// A value that claims a byte-string length of 2^32 without holding 4 GiB: the
// length is all the encoder looks at before it fails.
struct HugeBlob {
  // Only the length is encoded before the check fails, so 2^32 costs nothing to build.
  std::uint64_t claimed_len;
};

}  // namespace codec_test

template <>
struct Codec<codec_test::HugeBlob> {
  // The payload is built and written only when the length was accepted. A refused 2^32 length
  // therefore never allocates 4 GiB.
  static void encode(Sink& s, const codec_test::HugeBlob& v) {
    write_len(s, v.claimed_len);
    if (s.ok()) s.write(crypto::Bytes(static_cast<std::size_t>(v.claimed_len), 0xAA));
  }
};

namespace codec_test {

// The pair fails as a whole even though its first field, the u8 5, encodes without trouble.
TEST(EncodeWhole, LengthAboveLimitIsRefusedAndLeavesBufferUntouched) {
  const std::pair<std::uint8_t, HugeBlob> value{5, {std::uint64_t{1} << 32}};
  auto whole = encode(value);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().display(), "usize is limited to u32");

  Bytes out = {1, 2, 3};
  auto appended = encode_append(out, value);
  ASSERT_FALSE(appended.has_value());
  // On failure encode_append leaves the caller's existing bytes as they were, with no partial
  // encoding appended.
  EXPECT_EQ(out, (Bytes{1, 2, 3}));

  // The largest allowed length still encodes (checked with a small claim so
  // that the test does not allocate: the limit check is the varint's).
  const std::pair<std::uint8_t, HugeBlob> small{5, {3}};
  // The expected bytes are the u8 5, then the length varint 3, then three 0xAA payload bytes.
  EXPECT_EQ(encoded(small), (Bytes{5, 3, 0xAA, 0xAA, 0xAA}));
}

TEST(EncodeError, TextsAndDebugForms) {
  EXPECT_EQ(EncodeError::out_of_bounds().display(), "Out of bounds");
  EXPECT_EQ(EncodeError::out_of_bounds().debug(), "OutOfBounds");
  EXPECT_EQ(EncodeError::length_limit().display(), "usize is limited to u32");
}

TEST(SisedErrorTexts, DisplayAndDebug) {
  const std::vector<std::tuple<SisedError, std::string, std::string>> cases = {
      {SisedError::out_of_bounds(), "Out of bounds", "OutOfBounds"},
      {SisedError::heap_size_limit_exceeded(), "Heap size limit exceeded", "HeapSizeLimitExceeded"},
      {SisedError::invalid_varint_encoding(), "Invalid varint encoding", "InvalidVarIntEncoding"},
      {SisedError::custom("Invalid discriminant"), "Invalid discriminant", "Custom(\"Invalid discriminant\")"},
  };
  for (const auto& [e, display, debug] : cases) {
    EXPECT_EQ(e.display(), display);
    EXPECT_EQ(e.debug(), debug);
    // None of these errors wraps another error.
    EXPECT_EQ(e.source(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// PartyId

TEST(PartyIdTest, ZeroIsRefusedEverywhere) {
  // PartyId is a nonzero u16, so neither the checked constructor nor the decoder accepts 0.
  EXPECT_FALSE(PartyId::from(0).has_value());
  ASSERT_TRUE(PartyId::from(1).has_value());

  // The id is two little-endian bytes, so 00 00 is zero and is refused with the NonZero text
  // rather than a kind of its own.
  auto zero = decode<PartyId>(Bytes{0x00, 0x00});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), SisedError::custom("Zero value in a NonZero type"));

  auto one = decode<PartyId>(Bytes{0x01, 0x00});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->value(), 1);

  auto big = decode<PartyId>(Bytes{0x34, 0x12});
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->value(), 0x1234);

  // One byte is half an id, so this input fails as OutOfBounds.
  auto short_input = decode<PartyId>(Bytes{0x01});
  ASSERT_FALSE(short_input.has_value());
  EXPECT_EQ(short_input.error().kind(), SisedError::Kind::OutOfBounds);
}

TEST(PartyIdTest, OrderingHashAndTextForms) {
  constexpr PartyId a = PartyId::unchecked(3);
  constexpr PartyId b = PartyId::unchecked(300);
  static_assert(a < b && a != b && a == PartyId::unchecked(3));
  // The set holds two ids because the duplicate 3 collapses, which shows that hashing agrees with
  // equality.
  std::unordered_set<PartyId> set{a, b, PartyId::unchecked(3)};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(a.display(), "3");
  EXPECT_EQ(a.debug(), "PartyId(3)");
  // 300 = 0x012C, written little-endian as 2C 01.
  EXPECT_EQ(encoded(b), (Bytes{0x2C, 0x01}));
}

// ---------------------------------------------------------------------------
// Heap budget

struct HeavyItem {
  std::uint8_t b;
};
// HeavyItem encodes as one byte but is charged 296 heap bytes per item. This lets a short message
// reach the heap limit.
VELTO_SISED_RECORD(HeavyItem, b)
VELTO_SISED_HEAP_SIZE(HeavyItem, 296)

Bytes varint_bytes(std::uint64_t v) {
  Bytes out;
  Sink s = Sink::buffer(out);
  write_varint(s, v);
  return out;
}

// The counts bracket the limit. 524'288 u64 items charge 524'288 × 8 = 4'194'304 bytes and are
// accepted; one more item is refused. For HeavyItem, 14'169 × 296 = 4'194'024 is accepted, while
// 14'170 × 296 = 4'194'320 is over.
TEST(HeapBudget, ChargeEqualToLimitPassesOneMoreItemFails) {
  static_assert(heap_size_v<HeavyItem> == 296);
  static_assert(heap_size_v<std::uint64_t> == 8);

  // A count over the budget fails before any item is read: only the count is
  // in the input, so reading an item would report OutOfBounds instead.
  auto over = [](auto tag, std::uint64_t count) {
    using T = decltype(tag);
    // If the decode succeeds unexpectedly, the "decoded" sentinel error is returned so that the
    // caller's kind check fails.
    auto r = decode<std::vector<T>>(varint_bytes(count));
    EXPECT_FALSE(r.has_value());
    return r ? SisedError::custom("decoded") : r.error();
  };
  // OutOfBounds at the allowed count shows that the count passed the budget and the decoder then
  // ran out of input.
  EXPECT_EQ(over(std::uint64_t{}, 524'289).kind(), SisedError::Kind::HeapSizeLimitExceeded);
  EXPECT_EQ(over(std::uint64_t{}, 524'288).kind(), SisedError::Kind::OutOfBounds);
  EXPECT_EQ(over(HeavyItem{}, 14'170).kind(), SisedError::Kind::HeapSizeLimitExceeded);
  EXPECT_EQ(over(HeavyItem{}, 14'169).kind(), SisedError::Kind::OutOfBounds);
  EXPECT_EQ(over(std::uint8_t{}, kMessageHeapLimit + 1).kind(), SisedError::Kind::HeapSizeLimitExceeded);
  EXPECT_EQ(over(std::uint8_t{}, kMessageHeapLimit).kind(), SisedError::Kind::OutOfBounds);
  // A hostile 5-byte count.
  EXPECT_EQ(over(std::uint64_t{}, 0xFFFF'FFFF).kind(), SisedError::Kind::HeapSizeLimitExceeded);

  // The largest counts decode in full.
  {
    // Each HeavyItem takes one input byte, the low byte of its index, so item 300 holds 300 % 256
    // = 44.
    Bytes msg = varint_bytes(14'169);
    for (std::size_t i = 0; i < 14'169; ++i) msg.push_back(static_cast<std::uint8_t>(i));
    auto r = decode<std::vector<HeavyItem>>(msg);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 14'169u);
    EXPECT_EQ((*r)[300].b, 300 % 256);
  }
  {
    Bytes msg = varint_bytes(524'288);
    msg.resize(msg.size() + 524'288 * 8, 0x11);
    auto r = decode<std::vector<std::uint64_t>>(msg);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 524'288u);
    EXPECT_EQ(r->back(), 0x1111'1111'1111'1111u);
  }
}

// Each sequence alone fits, but together they charge 524'288 words, which is the whole budget. One
// extra word anywhere in the message is refused, because the charge is kept per decoder and not
// per sequence.
TEST(HeapBudget, ChargeAccumulatesOverTheWholeMessage) {
  using TwoSeqs = std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>;
  auto message = [](std::size_t first, std::size_t second) {
    TwoSeqs v{std::vector<std::uint64_t>(first, 1), std::vector<std::uint64_t>(second, 2)};
    return encoded(v);
  };
  EXPECT_TRUE(decode<TwoSeqs>(message(262'144, 262'144)).has_value());
  auto r = decode<TwoSeqs>(message(262'144, 262'145));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), SisedError::Kind::HeapSizeLimitExceeded);

  // Nested sequences: the outer vector is charged per inner vector object,
  // then each inner one per word.
  using Nested = std::vector<std::vector<std::uint64_t>>;
  const std::size_t outer = 2;
  // The two inner vector objects are charged first. The rest of the budget is shared by 2 ×
  // inner_ok words of 8 bytes each, which is why it is divided by 16.
  const std::size_t inner_ok = (kMessageHeapLimit - outer * heap_size_v<std::vector<std::uint64_t>>) / 16;
  Nested fits(outer, std::vector<std::uint64_t>(inner_ok, 3));
  EXPECT_TRUE(decode<Nested>(encoded(fits)).has_value());
  // Rounding down leaves fewer than 16 spare bytes, so these two extra words, 16 bytes, push the
  // charge over the limit.
  fits[1].push_back(3);
  fits[1].push_back(3);
  EXPECT_FALSE(decode<Nested>(encoded(fits)).has_value());
}

TEST(HeapBudget, CallerChosenLimit) {
  const Bytes msg = encoded(Bytes(10, 7));
  // A 10-byte string charges 10 heap bytes, so a limit of 10 accepts it and a limit of 9 refuses
  // it.
  EXPECT_TRUE(decode<Bytes>(msg, 10).has_value());
  auto r = decode<Bytes>(msg, 9);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), SisedError::Kind::HeapSizeLimitExceeded);

  Decoder d(msg, 100);
  ASSERT_TRUE(Codec<Bytes>::decode(d).has_value());
  // heap_charged counts only the bytes held on the heap; the length prefix is not charged.
  EXPECT_EQ(d.heap_charged(), 10u);
}

// ---------------------------------------------------------------------------
// Value kinds

enum class Colour : std::uint8_t { Red, Green, Blue };
VELTO_SISED_ENUM(Colour, 3)

struct Inner {
  PartyId id;
  std::uint64_t n;
};
VELTO_SISED_RECORD(Inner, id, n)

struct Everything {
  std::uint8_t u8;
  std::uint16_t u16;
  std::uint32_t u32;
  std::uint64_t u64;
  PartyId id;
  Bytes bytes;
  std::string text;
  ByteArray<5> raw;
  std::array<std::uint16_t, 3> words;
  std::vector<Inner> inners;
  std::optional<std::string> maybe;
  std::optional<std::uint16_t> absent;
  std::variant<std::monostate, std::uint16_t, Inner> choice;
  std::tuple<std::uint8_t, Colour> tuple;
  crypto::SecretArray<4> secret;
  crypto::SecretBytes secret_bytes;

  // The variant is compared only by its index, so the layout test checks the held value
  // separately. Inner records are compared through their id and count.
  friend bool operator==(const Everything& a, const Everything& b) {
    auto key = [](const Everything& e) {
      std::vector<std::pair<std::uint16_t, std::uint64_t>> in;
      for (const auto& i : e.inners) in.emplace_back(i.id.value(), i.n);
      return std::tuple(e.u8, e.u16, e.u32, e.u64, e.id, e.bytes, e.text, e.raw, e.words, in, e.maybe,
                        e.absent, e.choice.index(), e.tuple, e.secret.array(),
                        Bytes(e.secret_bytes.span().begin(), e.secret_bytes.span().end()));
    };
    return key(a) == key(b);
  }
};
VELTO_SISED_RECORD(Everything, u8, u16, u32, u64, id, bytes, text, raw, words, inners, maybe, absent, choice,
                   tuple, secret, secret_bytes)

Everything sample() {
  const std::uint8_t sb[] = {9, 8};
  return Everything{
      .u8 = 0xAB,
      .u16 = 0x0102,
      .u32 = 0x03040506,
      .u64 = 0x0708090A0B0C0D0E,
      .id = PartyId::unchecked(2),
      .bytes = {0xEE, 0xFF},
      .text = "hi",
      .raw = {1, 2, 3, 4, 5},
      .words = {0x0A0B, 0x0C0D, 0x0E0F},
      .inners = {{PartyId::unchecked(1), 1}, {PartyId::unchecked(258), 2}},
      .maybe = "x",
      .absent = std::nullopt,
      .choice = std::uint16_t{0x1234},
      .tuple = {7, Colour::Blue},
      .secret = crypto::SecretArray<4>(ByteArray<4>{0xC0, 0xC1, 0xC2, 0xC3}),
      .secret_bytes = crypto::SecretBytes(ByteSpan(sb)),
  };
}

// Records add no tags or padding. Fixed-size arrays carry no length, while byte strings, texts and
// vectors carry a varint count. An optional is tagged 0 or 1, a variant is written as a varint
// index followed by its value, and Colour::Blue is its discriminant 2.
TEST(Record, LayoutIsTheFieldsInOrderWithNothingBetween) {
  const Bytes expected = {
      0xAB,                                            // u8
      0x02, 0x01,                                      // u16 LE
      0x06, 0x05, 0x04, 0x03,                          // u32 LE
      0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07,  // u64 LE
      0x02, 0x00,                                      // party id
      0x02, 0xEE, 0xFF,                                // byte string
      0x02, 'h', 'i',                                  // text
      1, 2, 3, 4, 5,                                   // raw array, no length
      0x0B, 0x0A, 0x0D, 0x0C, 0x0F, 0x0E,              // array of u16, no count
      0x02,                                            // two records
      0x01, 0x00, 1, 0, 0, 0, 0, 0, 0, 0,              //   {1, 1}
      0x02, 0x01, 2, 0, 0, 0, 0, 0, 0, 0,              //   {258, 2}
      0x01, 0x01, 'x',                                 // present text
      0x00,                                            // absent
      0x01, 0x34, 0x12,                                // variant 1: u16
      0x07, 0x02,                                      // tuple (7, Blue)
      0xC0, 0xC1, 0xC2, 0xC3,                          // secret array
      0x02, 9, 8,                                      // secret bytes
  };
  const Everything v = sample();
  EXPECT_EQ(encoded(v), expected);
  // The size pass must predict exactly the number of bytes the writing pass produces.
  EXPECT_EQ(encoded_size(v), expected.size());

  auto back = decode<Everything>(expected);
  ASSERT_TRUE(back.has_value()) << back.error().debug();
  EXPECT_TRUE(*back == v);
  // Checks the held u16 itself, which operator== leaves out.
  EXPECT_EQ(std::get<1>(back->choice), 0x1234);
}

TEST(Record, EveryTruncationFailsOutOfBounds) {
  const Bytes full = encoded(sample());
  // Each proper prefix, from empty up to one byte short, must fail as OutOfBounds. No field may
  // accept a partial value, and a cut in a tag or count must not read as a discriminant error.
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto r = decode<Everything>(ByteSpan(full).first(n));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().kind(), SisedError::Kind::OutOfBounds) << n;
  }
}

TEST(Record, TrailingBytesAreIgnored) {
  ByteArray<32> tag{};
  tag[0] = 0x42;
  tag[31] = 0x24;
  Bytes msg(tag.begin(), tag.end());
  msg.insert(msg.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  Decoder d(msg);
  // Decoding through Codec does not require the input to end where the value ends; the 8 trailing
  // bytes stay unread.
  auto r = Codec<ByteArray<32>>::decode(d);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, tag);
  EXPECT_EQ(d.remaining(), 8u);
}

TEST(Enums, UnknownDiscriminantsAreRefused) {
  using Msg = std::variant<std::monostate, ByteArray<2>>;
  struct Case {
    Bytes bytes;
    std::optional<std::size_t> index;  // nothing: refused as Invalid discriminant
  };
  // The variant has two alternatives, so index 2 is refused. FC FC is a valid shortest varint for
  // 252, so that case fails as a bad discriminant and not as a varint error.
  const std::vector<Case> cases = {
      {{0x00}, 0},
      {{0x01, 0xAA, 0xBB}, 1},
      {{0x02}, std::nullopt},
      {{0xFC, 0xFC}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto r = decode<Msg>(c.bytes);
    if (c.index) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->index(), *c.index);
      // Re-encoding an accepted message gives back the same bytes, because the encoding is
      // canonical.
      EXPECT_EQ(encoded(*r), c.bytes);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), SisedError::custom("Invalid discriminant"));
    }
  }

  EXPECT_EQ(encoded(Colour::Green), Bytes{1});
  EXPECT_EQ(decode<Colour>(Bytes{2}).value(), Colour::Blue);
  // Colour has three values, so discriminant 3 is the first one refused.
  EXPECT_EQ(decode<Colour>(Bytes{3}).error(), SisedError::custom("Invalid discriminant"));

  // An optional's tag is only 0 or 1; any other tag is refused with the same discriminant text.
  EXPECT_EQ(decode<std::optional<std::uint8_t>>(Bytes{2, 0}).error(), SisedError::custom("Invalid discriminant"));
  EXPECT_EQ(decode<std::optional<std::uint8_t>>(Bytes{1, 9}).value(), std::optional<std::uint8_t>(9));
  EXPECT_EQ(decode<std::optional<std::uint8_t>>(Bytes{0}).value(), std::nullopt);
}

TEST(Sequences, FirstBadItemEndsTheDecoding) {
  // Three party ids, the second one zero.
  const Bytes msg = {3, 1, 0, 0, 0, 2, 0};
  // The count is 3, the first id is 1 and the second id is 00 00. Decoding stops at the second id,
  // so the third is never read.
  auto r = decode<std::vector<PartyId>>(msg);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SisedError::custom("Zero value in a NonZero type"));

  // A byte string longer than the input.
  auto s = decode<Bytes>(Bytes{5, 1, 2});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind(), SisedError::Kind::OutOfBounds);

  // Long lengths use the marker forms.
  const Bytes long_bytes(300, 0x5A);
  const Bytes enc = encoded(long_bytes);
  EXPECT_EQ((Bytes{enc.begin(), enc.begin() + 3}), (Bytes{0xFD, 0x2C, 0x01}));
  EXPECT_EQ(decode<Bytes>(enc).value(), long_bytes);
}

// ---------------------------------------------------------------------------
// Sinks

TEST(Sinks, EncodeAllocatesOnceWithSpareRoom) {
  // encode runs the size pass first, then makes one allocation of the exact size plus the
  // requested 32 spare bytes.
  const Everything v = sample();
  auto r = encode(v, 32);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), encoded_size(v));
  EXPECT_EQ(r->capacity(), encoded_size(v) + 32);

  Bytes out = {0xFF};
  ASSERT_TRUE(encode_append(out, std::uint16_t{0x0201}).has_value());
  EXPECT_EQ(out, (Bytes{0xFF, 0x01, 0x02}));
}

// Keeps every update in order, so the test can compare what the hasher was fed with the plain
// encoding.
struct RecordingHasher {
  Bytes seen;
  std::size_t updates = 0;
  void update(ByteSpan b) {
    seen.insert(seen.end(), b.begin(), b.end());
    ++updates;
  }
};

TEST(Sinks, HashInputIsTheEncoding) {
  RecordingHasher h;
  hash_into(h, sample());
  EXPECT_EQ(h.seen, encoded(sample()));

  RecordingHasher h2;
  // hash_into throws velto::Panic here rather than returning the length error.
  EXPECT_THROW(hash_into(h2, std::pair<std::uint8_t, HugeBlob>{1, {std::uint64_t{1} << 32}}), velto::Panic);
}

// A writer that accepts `budget` bytes and then fails.
struct LimitedWriter {
  // The write that would push taken past budget fails, and so does every write after it.
  // calls_after_failure counts the calls that arrive after the first failure.
  std::size_t budget;
  Bytes taken;
  int calls_after_failure = 0;
  bool failed = false;
  std::expected<void, std::string> write(ByteSpan b) {
    if (failed) ++calls_after_failure;
    if (taken.size() + b.size() > budget) {
      failed = true;
      return std::unexpected(std::string("writer full"));
    }
    taken.insert(taken.end(), b.begin(), b.end());
    return {};
  }
};

TEST(Sinks, FallibleWriterStopsAtItsFirstFailure) {
  const Bytes full = encoded(sample());

  // A budget of exactly the encoding's size is enough, because the writer refuses only totals
  // strictly above its budget.
  LimitedWriter roomy{full.size(), {}};
  auto ok = encode_to_writer(roomy, sample());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(roomy.taken, full);

  LimitedWriter tight{10, {}};
  auto bad = encode_to_writer(tight, sample());
  ASSERT_FALSE(bad.has_value());
  // Index 1 of the error holds the writer's own error, passed through unchanged; index 0 holds the
  // encoder's error.
  ASSERT_EQ(bad.error().index(), 1u);
  EXPECT_EQ(std::get<1>(bad.error()), "writer full");
  // No write reached the writer after its failure, because the sink stopped at the first failed
  // write.
  EXPECT_EQ(tight.calls_after_failure, 0);
  // What the writer accepted is a prefix of the full encoding.
  EXPECT_EQ(tight.taken, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(tight.taken.size())));

  LimitedWriter any{1000, {}};
  auto too_long = encode_to_writer(any, std::pair<std::uint8_t, HugeBlob>{1, {std::uint64_t{1} << 32}});
  ASSERT_FALSE(too_long.has_value());
  ASSERT_EQ(too_long.error().index(), 0u);
  EXPECT_EQ(std::get<0>(too_long.error()).display(), "usize is limited to u32");
  // The u8 field reached the writer before the length check failed, so a failed encode can leave
  // earlier bytes already written.
  EXPECT_EQ(any.taken, Bytes{1});
}

}  // namespace codec_test
}  // namespace velto::sised
