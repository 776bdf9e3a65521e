/*
 * Tests rote.hpp end to end. rote_receiver_run works from the full trees of a PPRF pair built by
 * the test utilities and returns a correction message, a check message, choice bits and digests.
 * run_sender passes the two messages, corrections first, to a RoteSender built on the punctured
 * trees. The tests compare both sides with stored values and check that each receiver digest
 * equals the sender digest of its choice bit. They also confirm that altered or malformed input is
 * refused with the expected error kind.
 */
#include "velto-ote/rote.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velto-ote/prg.hpp"
#include "velto-ote/tests/ote_test_util.hpp"

namespace velto::ote {
namespace rote_test {

using test_util::arr;
using test_util::make_batch;
using test_util::make_pair;
using test_util::to_bytes;
using test_util::vec;

// Feeds the sender in the order it needs, corrections then check; a failed correction step returns
// its error without reading the check.
std::expected<RoteSenderOutput, OteError> run_sender(const PuncturedPprfTrees& trees, crypto::ByteSpan tag,
                                                     std::size_t ot_count, crypto::ByteSpan corrections,
                                                     crypto::ByteSpan check) {
  RoteSender sender(trees, tag, ot_count);
  if (auto r = sender.receive_corrections(corrections); !r) return std::unexpected(r.error());
  return sender.receive_check(check);
}

class RoteReferenceTest : public ::testing::TestWithParam<std::size_t> {};

// Both sides against the reference computation, for 512 OTs (m = 640) and
// 200 OTs (m = 384).
TEST_P(RoteReferenceTest, BothSidesMatchReferenceValues) {
  const std::size_t ell = GetParam();
  const std::string name = "rote" + std::to_string(ell);
  const test_util::PprfPair pair = make_pair(test_util::reference_batch());
  const crypto::ByteArray<32> tag = arr<32>(name + "_tag");

  RoteReceiverRun run = rote_receiver_run(pair.full, tag, ell);
  EXPECT_EQ(run.correction_message, vec(name + "_corrections"));
  EXPECT_EQ(to_bytes(run.check_message), vec(name + "_check"));
  EXPECT_EQ(to_bytes(run.output.choices.span()), vec(name + "_choices"));
  EXPECT_EQ(to_bytes(run.output.digests.bytes()), vec(name + "_receiver_digests"));

  // The sender gets the stored messages rather than the ones from run, so each side is held to the
  // reference on its own.
  auto sent = run_sender(pair.punctured, tag, ell, vec(name + "_corrections"), vec(name + "_check"));
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  EXPECT_EQ(to_bytes(sent->digests0.bytes()), vec(name + "_sender_digests0"));
  EXPECT_EQ(to_bytes(sent->digests1.bytes()), vec(name + "_sender_digests1"));
  // The sender's delta must be the one held by the punctured trees.
  EXPECT_EQ(sent->delta, pair.punctured.delta());
}

INSTANTIATE_TEST_SUITE_P(OtCounts, RoteReferenceTest, ::testing::Values(512, 200));

TEST(RoteTest, MessageSizesFor512Ots) {
  EXPECT_EQ(rote_extended_rows(512), 640u);
  const test_util::PprfPair pair = make_pair(make_batch(1));
  const crypto::ByteArray<32> tag{};
  const RoteReceiverRun run = rote_receiver_run(pair.full, tag, 512);
  // 63 vectors of 81 bytes make 5103. Each vector opens with a length byte of 10, followed by 10
  // words of 8 bytes: 640 bits, as many as the 640 extended rows.
  ASSERT_EQ(run.correction_message.size(), 5103u);
  for (std::size_t t = 0; t < 63; ++t) EXPECT_EQ(run.correction_message[81 * t], 10u) << "vector " << t;
  EXPECT_EQ(run.check_message.size(), 48u);
  // 640 rows give five challenges.
  EXPECT_EQ(softspoken_challenges(crypto::ByteArray<32>{}, 640).size(), 5u);
}

TEST(RoteTest, ReceiverHoldsTheSenderStreamOfItsChoice) {
  const test_util::PprfPair pair = make_pair(make_batch(2));
  crypto::ByteArray<32> tag{};
  tag[0] = 7;
  const RoteReceiverRun run = rote_receiver_run(pair.full, tag, 512);
  auto sent = run_sender(pair.punctured, tag, 512, run.correction_message, run.check_message);
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  std::size_t ones = 0;
  for (std::size_t j = 0; j < 512; ++j) {
    const std::uint8_t b = run.output.choices.data()[j];
    ones += b;
    // Each choice byte is used as 0 or 1: it picks the sender digest the receiver must hold and is
    // summed into ones.
    const OtDigests& chosen = b ? sent->digests1 : sent->digests0;
    const OtDigests& other = b ? sent->digests0 : sent->digests1;
    ASSERT_EQ(run.output.digests.get(j), chosen.get(j)) << "OT " << j;
    ASSERT_NE(run.output.digests.get(j), other.get(j)) << "OT " << j;
  }
  // Random choice bits: neither all zero nor all one.
  EXPECT_GT(ones, 0u);
  EXPECT_LT(ones, 512u);
}

TEST(RoteTest, DifferentTagsGiveUnrelatedOutputs) {
  const test_util::PprfPair pair = make_pair(make_batch(3));
  crypto::ByteArray<32> tag_a{};
  crypto::ByteArray<32> tag_b{};
  tag_b[0] = 1;
  const RoteReceiverRun a = rote_receiver_run(pair.full, tag_a, 512);
  const RoteReceiverRun b = rote_receiver_run(pair.full, tag_b, 512);
  // Only the tag differs between the two runs over the same trees, yet every one of the 512
  // digests must change.
  EXPECT_NE(a.correction_message, b.correction_message);
  for (std::size_t j = 0; j < 512; ++j) EXPECT_NE(a.output.digests.get(j), b.output.digests.get(j)) << j;
}

enum class Outcome { Ok, InvalidPprfHash, InvalidChallengeResponse, Communication };

// Any error other than InvalidPprfHash or InvalidChallengeResponse counts as Communication.
Outcome outcome_of(const std::expected<RoteSenderOutput, OteError>& r) {
  if (r) return Outcome::Ok;
  if (r.error().is<OteError::InvalidPprfHash>()) return Outcome::InvalidPprfHash;
  if (r.error().is<OteError::InvalidChallengeResponse>()) return Outcome::InvalidChallengeResponse;
  return Outcome::Communication;
}

// Replaces vector t of the correction message (81 bytes each for 512 OTs)
// with one of `words` words.
crypto::Bytes with_vector_length(const crypto::Bytes& msg, std::size_t t, std::uint8_t words) {
  // Copies the t vectors before vector t, writes the new length byte and 8 bytes of 0x33 per word,
  // then copies the rest. With 9 words, that vector shrinks from 81 to 73 bytes.
  crypto::Bytes out(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(81 * t));
  out.push_back(words);
  out.insert(out.end(), std::size_t{8} * words, 0x33);
  out.insert(out.end(), msg.begin() + static_cast<std::ptrdiff_t>(81 * (t + 1)), msg.end());
  return out;
}

struct TamperCase {
  const char* name;
  std::function<void(crypto::Bytes& corrections, crypto::Bytes& check)> tamper;
  Outcome expected;
};

TEST(RoteTest, SenderRefusesTamperedMessages) {
  const test_util::PprfPair pair = make_pair(make_batch(4));
  const crypto::ByteArray<32> tag{};
  const RoteReceiverRun run = rote_receiver_run(pair.full, tag, 512);

  // Going by the expected outcomes, flipped bits in vectors or in the check fail the challenge
  // check, and wrong vector lengths fail the PPRF hash. Short or malformed encodings are
  // communication errors, while bytes beyond the 5103 corrections or the 48 check bytes are
  // accepted. Byte 81 * 3 + 9 is the first byte of the second word of vector 3.
  const TamperCase cases[] = {
      {"honest", [](crypto::Bytes&, crypto::Bytes&) {}, Outcome::Ok},
      {"one correction bit flipped", [](crypto::Bytes& c, crypto::Bytes&) { c[81 * 3 + 9] ^= 0x10; },
       Outcome::InvalidChallengeResponse},
      {"last correction bit flipped", [](crypto::Bytes& c, crypto::Bytes&) { c.back() ^= 0x80; },
       Outcome::InvalidChallengeResponse},
      {"x~ changed", [](crypto::Bytes&, crypto::Bytes& k) { k[0] ^= 0x01; }, Outcome::InvalidChallengeResponse},
      {"h changed", [](crypto::Bytes&, crypto::Bytes& k) { k[47] ^= 0x01; }, Outcome::InvalidChallengeResponse},
      {"vector of 9 words", [](crypto::Bytes& c, crypto::Bytes&) { c = with_vector_length(c, 5, 9); },
       Outcome::InvalidPprfHash},
      {"vector of 11 words", [](crypto::Bytes& c, crypto::Bytes&) { c = with_vector_length(c, 62, 11); },
       Outcome::InvalidPprfHash},
      {"corrections one byte short", [](crypto::Bytes& c, crypto::Bytes&) { c.pop_back(); },
       Outcome::Communication},
      {"count not in shortest form",
       [](crypto::Bytes& c, crypto::Bytes&) {
         c[0] = 0xFC;
         c.insert(c.begin() + 1, 10);
       },
       Outcome::Communication},
      {"count beyond the heap budget",
       [](crypto::Bytes& c, crypto::Bytes&) { c = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}; }, Outcome::Communication},
      {"bytes after the corrections", [](crypto::Bytes& c, crypto::Bytes&) { c.push_back(0xAB); }, Outcome::Ok},
      {"check of 47 bytes", [](crypto::Bytes&, crypto::Bytes& k) { k.pop_back(); }, Outcome::Communication},
      {"check of 50 bytes", [](crypto::Bytes&, crypto::Bytes& k) { k.resize(50, 0xCD); }, Outcome::Ok},
  };
  for (const TamperCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh copies of the honest messages, so no tampering carries into
    // later cases.
    crypto::Bytes corrections = run.correction_message;
    crypto::Bytes check = to_bytes(run.check_message);
    c.tamper(corrections, check);
    const auto r = run_sender(pair.punctured, tag, 512, corrections, check);
    EXPECT_EQ(outcome_of(r), c.expected) << (r ? std::string("ok") : r.error().display());
  }
}

// A set-up message whose hash was altered fails the first run with
// InvalidPprfHash even though the check itself passes.
TEST(RoteTest, AlteredSetupHashFailsTheRun) {
  const test_util::BaseOtBatch b = make_batch(5);
  const test_util::PprfPair honest = make_pair(b);
  crypto::Bytes msg = to_bytes(honest.message.bytes());
  // Flips one bit at byte 1,287 (32 * 40 + 7) of the encoded set-up message. Only the sender's
  // trees are rebuilt from it; the receiver keeps the honest ones.
  msg[32 * 40 + 7] ^= 0x04;
  const PuncturedPprfTrees punctured = build_punctured_pprf_trees(b.receiver.span(), b.key, *decode_pprf_setup_message(msg));
  const crypto::ByteArray<32> tag{};
  const RoteReceiverRun run = rote_receiver_run(honest.full, tag, 512);
  const auto r = run_sender(punctured, tag, 512, run.correction_message, run.check_message);
  EXPECT_EQ(outcome_of(r), Outcome::InvalidPprfHash);
}

TEST(RoteTest, CommunicationErrorCarriesTheDecodingError) {
  const test_util::PprfPair pair = make_pair(make_batch(6));
  RoteSender sender(pair.punctured, crypto::ByteArray<32>{}, 512);
  // Three bytes are too short for the corrections; the CommunicationError must show the decoder's
  // message and keep it as its source.
  const auto r = sender.receive_corrections(crypto::Bytes{10, 1, 2});
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().is<OteError::CommunicationError>());
  EXPECT_EQ(r.error().display(), "Out of bounds");
  ASSERT_NE(r.error().source(), nullptr);
}

}  // namespace rote_test
}  // namespace velto::ote
