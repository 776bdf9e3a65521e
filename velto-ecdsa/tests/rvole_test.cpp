/*
 * Checks the random VOLE building blocks in layers, from pure functions over fixed inputs up to
 * full two-party sessions. The pure tests rebuild the same Instance from the test vector file and
 * from deterministic BLAKE3 streams. They run rvole_sender_compute, encode and decode the
 * correction, feed it to rvole_receiver_compute, and compare each stage with stored bytes. The
 * step tests open a DetachedExecutor so that what an executor would hand to a manager can be read
 * back and counted. The session tests run both parties through set-up, OT and VOLE in both
 * directions, and check that each pair of shares sums to the input times Bob's random value.
 */
#include "velto-mpc-infra/async/asio.hpp"

#include "velto-ecdsa/rvole.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/blake3.hpp"
#include "crypto/codec.hpp"
#include "crypto/error.hpp"
#include "velto-mpc-infra/async/channel.hpp"
#include "velto-mpc-infra/async/runtime.hpp"
#include "velto-mpc-infra/executor.hpp"
#include "velto-mpc-infra/manager.hpp"
#include "velto-mpc-infra/memory_communicator.hpp"
#include "velto-ot/base_ot_run.hpp"
#include "velto-ote/ote_protocol.hpp"
#include "velto-ote/tests/session_util.hpp"

namespace velto::ecdsa {
namespace rvole_test {

namespace asio = boost::asio;
using crypto::Scalar;

// ---------------------------------------------------------------- helpers

const std::map<std::string, crypto::Bytes>& vectors() {
  // Parsed once, on first use, from the text file under VELTO_TESTDATA_DIR. Each line holds a name
  // and a hex string separated by whitespace. If the file cannot be opened the map is empty, and
  // every later vec lookup throws.
  static const std::map<std::string, crypto::Bytes> v = [] {
    std::map<std::string, crypto::Bytes> out;
    std::ifstream in(std::string(VELTO_TESTDATA_DIR) + "/rvole_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
      // Blank lines and lines starting with '#' are skipped as comments in the vector file.
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string name;
      std::string hex;
      fields >> name >> hex;
      // The hex decoding result is dereferenced directly, so each hex field must decode. For a
      // repeated name, emplace keeps the value from the first line.
      out.emplace(name, *crypto::hex_decode(hex));
    }
    return out;
  }();
  return v;
}

const crypto::Bytes& vec(const std::string& name) {
  const auto it = vectors().find(name);
  // Throws instead of returning empty bytes, so a missing vector fails the test with its name
  // rather than comparing against nothing.
  if (it == vectors().end()) throw std::runtime_error("missing test vector " + name);
  return it->second;
}

crypto::ByteArray<32> arr32(const std::string& name) {
  crypto::ByteArray<32> out;
  // Copies the first 32 bytes, so the named vector must hold at least 32 bytes.
  std::copy_n(vec(name).begin(), 32, out.begin());
  return out;
}

std::vector<Scalar> scalars_of(crypto::ByteSpan bytes) {
  std::vector<Scalar> out;
  // Splits the bytes into consecutive 32-byte blocks, each of which must be a canonical scalar. A
  // trailing block shorter than 32 bytes is skipped, so 70 bytes give two scalars.
  for (std::size_t i = 0; i + 32 <= bytes.size(); i += 32) out.push_back(*Scalar::from_bytes_checked(bytes.subspan(i, 32)));
  return out;
}

crypto::Bytes bytes_of(std::span<const Scalar> s) {
  crypto::Bytes out;
  for (const Scalar& v : s) {
    // Concatenates the 32-byte encodings in order, which is the inverse of scalars_of for
    // canonical input.
    const auto b = v.to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The reference inputs: `count` scalars from derive-key "test rvole
// scalars" over the label, each 32-byte block reduced once.
std::vector<Scalar> test_scalars(const std::string& label, std::size_t count) {
  // Uses one XOF stream per label, with successive 32-byte reads giving successive scalars. The
  // same label and count always give the same list, and a larger count only extends it.
  crypto::Blake3Reader r = crypto::Blake3::derive_key("test rvole scalars").update(crypto::as_bytes(label)).finalize_xof();
  std::vector<Scalar> out;
  for (std::size_t i = 0; i < count; ++i) {
    crypto::ByteArray<32> b;
    r.fill(b);
    out.push_back(Scalar::from_bytes_reduced(b));
  }
  return out;
}

// Row j is the first w scalars of the stream for the label "<name> <which> row <j>", for example
// "rvole_k1 v0 row 3". The matrix has kRvoleOtCount rows.
ScalarMatrix test_matrix(const std::string& name, const char* which, std::size_t w) {
  ScalarMatrix m(kRvoleOtCount, w);
  for (std::size_t j = 0; j < kRvoleOtCount; ++j) {
    const auto row = test_scalars(name + " " + which + " row " + std::to_string(j), w);
    std::copy(row.begin(), row.end(), m.row(j).begin());
  }
  return m;
}

// Bob's rows: V1 where the choice is 1, else V0.
ScalarMatrix select_rows(const ScalarMatrix& v0, const ScalarMatrix& v1, std::span<const std::uint8_t> choices) {
  ScalarMatrix y(v0.rows(), v0.width());
  for (std::size_t j = 0; j < v0.rows(); ++j) {
    // A nonzero choices[j] takes the row from V1. choices must have at least v0.rows() entries.
    const auto src = choices[j] ? v1.row(j) : v0.row(j);
    std::copy(src.begin(), src.end(), y.row(j).begin());
  }
  return y;
}

// One direction's VOLE phase over explicit OT outputs.
struct Instance {
  crypto::ByteArray<32> tag;
  // v0 and v1 are the sender's two OT outputs per row; y is what the receiver holds after
  // selecting rows by choices.
  ScalarMatrix v0, v1, y;
  crypto::Bytes choices;
  // x and yin are Alice's two inputs per presignature, one entry each per presignature.
  std::vector<Scalar> x, yin;
  // The two extra sender scalars passed to rvole_sender_compute, taken in order from the vector
  // "<name>_r".
  Scalar r0, r1;
};

// For k presignatures the OT rows have width 2k+2, for example 4 for k=1 and 6 for k=2. Every
// field comes from the vector file or a named stream, except y, which is derived from v0, v1 and
// choices so that it stays consistent with them.
Instance reference_instance(std::size_t k) {
  const std::string name = "rvole_k" + std::to_string(k);
  Instance in;
  in.tag = arr32(name + "_tag");
  in.v0 = test_matrix(name, "v0", 2 * k + 2);
  in.v1 = test_matrix(name, "v1", 2 * k + 2);
  in.choices = vec(name + "_choices");
  in.y = select_rows(in.v0, in.v1, in.choices);
  in.x = scalars_of(vec(name + "_x"));
  in.yin = scalars_of(vec(name + "_y"));
  const auto r = scalars_of(vec(name + "_r"));
  // The "_r" vector must hold at least two scalars, because the indexing does not check.
  in.r0 = r[0];
  in.r1 = r[1];
  return in;
}

// ---------------------------------------------------------------- gadget

TEST(RvoleGadgetTest, FixedEntriesAndOurDerivation) {
  const RvoleGadget& g = rvole_gadget();
  // Expected values at both ends of the gadget, given as canonical scalar encodings.
  const std::map<std::size_t, std::string> fixed = {
      {0, "940b469f685058c9858a39f824b9110508d11093a6bb34fc9fd449f2fc7acea0"},
      {1, "f949d472922d9927ca8149b15a203e2b63299c4b11d5ff6220f59c4051d17ac6"},
      {2, "0f84a3865ea8c3662be35db96fb4c077eefc4bd00bbe4c4a7fb7371c546e33de"},
      {3, "ff429eb0b4bfe3500348a476ee54d0fb0eecd8fd3b9295d85b13838c3400ebbf"},
      {510, "f76237d06f8094c5eb43217e43a97cfb0fdf80f51d9a94790a56d179317dbe9b"},
      {511, "12a708d39b631d8defe9e971cdbdba10230f01a582d43f66cb0827bc03d2a8c5"},
  };
  // Replays the derivation: each of the kRvoleGadgetSize entries takes the next 32-byte block of
  // the XOF keyed by kRvoleGadgetContext, reduced once. The six listed indices must instead equal
  // the given values. Their blocks are still read, so later entries stay aligned with the stream.
  crypto::Blake3Reader r = crypto::Blake3::derive_key(kRvoleGadgetContext).finalize_xof();
  for (std::size_t i = 0; i < kRvoleGadgetSize; ++i) {
    crypto::ByteArray<32> block;
    r.fill(block);
    const auto f = fixed.find(i);
    const Scalar expected = f != fixed.end() ? *Scalar::from_bytes_checked(*crypto::hex_decode(f->second))
                                             : Scalar::from_bytes_reduced(block);
    EXPECT_EQ(g[i], expected) << "entry " << i;
    // Every entry must be non-zero, including the fixed ones.
    EXPECT_FALSE(g[i].is_zero()) << "entry " << i;
  }
}

// ---------------------------------------------------------------- pure VOLE

TEST(RvoleTest, StreamExpansionMatchesReference) {
  // For widths 4 and 5, 16 bytes of a stored digest fill a single OT digest slot. The one expanded
  // row must match the stored scalar bytes.
  for (const std::size_t w : {4, 5}) {
    ote::OtDigests d(1);
    std::copy_n(vec("expand" + std::to_string(w) + "_digest").begin(), 16, d.slot(0).begin());
    const ScalarMatrix m = expand_ot_digests(d, w);
    EXPECT_EQ(bytes_of(m.row(0)), vec("expand" + std::to_string(w) + "_scalars")) << "width " << w;
  }
}

class RvoleReferenceTest : public ::testing::TestWithParam<std::size_t> {};

// Both sides against the reference computation, for one and two
// presignatures (widths 4 and 6).
TEST_P(RvoleReferenceTest, BothSidesMatchReferenceValues) {
  const std::size_t k = GetParam();
  const std::string name = "rvole_k" + std::to_string(k);
  const Instance in = reference_instance(k);

  // Checks the sender side first: its shares, then theta recomputed from tau for width 2k+2 and
  // concatenated row by row.
  const RvoleSenderStep step = rvole_sender_compute(in.tag, in.v0, in.v1, in.x, in.yin, in.r0, in.r1);
  EXPECT_EQ(bytes_of(step.shares), vec(name + "_shares"));
  const auto theta = rvole_theta_ro(in.tag, step.message.tau, 2 * k + 2);
  crypto::Bytes theta_bytes;
  for (const auto& t : theta) {
    const auto b = bytes_of(t);
    theta_bytes.insert(theta_bytes.end(), b.begin(), b.end());
  }
  EXPECT_EQ(theta_bytes, vec(name + "_theta"));

  // The encoded correction is compared by size, first 8 bytes, last 96 bytes and BLAKE3 digest,
  // rather than byte for byte.
  const crypto::Bytes msg = *encode_rvole_correction(step.message);
  std::uint32_t size = 0;
  // The stored size is four bytes, little-endian. The loop runs from byte 3 down, so byte 0 ends
  // up least significant: bytes 67 00 01 00 give 65,639.
  for (int i = 3; i >= 0; --i) size = (size << 8) | vec(name + "_message_size")[static_cast<std::size_t>(i)];
  ASSERT_EQ(msg.size(), size);
  EXPECT_EQ(crypto::Bytes(msg.begin(), msg.begin() + 8), vec(name + "_message_head"));
  EXPECT_EQ(crypto::Bytes(msg.end() - 96, msg.end()), vec(name + "_message_tail"));
  const auto digest = crypto::Blake3::hasher().update(msg).finalize();
  EXPECT_EQ(crypto::Bytes(digest.begin(), digest.end()), vec(name + "_message_digest"));

  // The receiver is fed what decode_scalar_vec yields from the wire form, not step.message
  // directly.
  const auto decoded = decode_scalar_vec(msg);
  ASSERT_TRUE(decoded.has_value());
  // k presignatures give 2k receiver shares, two per presignature.
  const auto d = rvole_receiver_compute(in.tag, in.choices, in.y, 2 * k, *decoded);
  ASSERT_TRUE(d.has_value()) << d.error().display();
  EXPECT_EQ(bytes_of(*d), vec(name + "_receiver_shares"));
  // Bob's random input b is computed from the choice bits alone.
  EXPECT_EQ(rvole_receiver_input(in.choices), *Scalar::from_bytes_checked(vec(name + "_b")));
}

INSTANTIATE_TEST_SUITE_P(Presignatures, RvoleReferenceTest, ::testing::Values(1, 2));

TEST(RvoleTest, MessageLayoutForOnePresignature) {
  const Instance in = reference_instance(1);
  const RvoleSenderStep step = rvole_sender_compute(in.tag, in.v0, in.v1, in.x, in.yin, in.r0, in.r1);
  const crypto::Bytes msg = *encode_rvole_correction(step.message);
  // 65,639 is 7 header bytes plus 2048 tau scalars of 32 bytes (65,536) plus 96 trailing bytes.
  // The header is the width as four little-endian bytes (04 00 00 00), then FD 00 08, the tau
  // count 2048, which is width 4 times 512 rows.
  ASSERT_EQ(msg.size(), 65639u);
  EXPECT_EQ(crypto::Bytes(msg.begin(), msg.begin() + 7), (crypto::Bytes{0x04, 0, 0, 0, 0xFD, 0x00, 0x08}));
  EXPECT_EQ(step.message.tau.size(), 2048u);
}

// With a_0 = 0 the shares of that position cancel; all others give a_h * b.
TEST(RvoleTest, SharesAddUpToInputTimesB) {
  Instance in = reference_instance(2);
  in.x[0] = Scalar::zero();
  const RvoleSenderStep step = rvole_sender_compute(in.tag, in.v0, in.v1, in.x, in.yin, in.r0, in.r1);
  const auto d = rvole_receiver_compute(in.tag, in.choices, in.y, 4, step.message);
  ASSERT_TRUE(d.has_value());
  const Scalar b = rvole_receiver_input(in.choices);
  // Shares come per presignature as x then y, so for k=2 the order is x_0, y_0, x_1, y_1, matching
  // receiver width 4.
  const std::vector<Scalar> a = {in.x[0], in.yin[0], in.x[1], in.yin[1]};
  for (std::size_t h = 0; h < 4; ++h) EXPECT_EQ(step.shares[h] + (*d)[h], a[h] * b) << "h = " << h;
  EXPECT_TRUE((step.shares[0] + (*d)[0]).is_zero());
}

enum class Outcome { Ok, InvalidMessage, CheckFailed };

TEST(RvoleTest, ReceiverRefusesInconsistentMessages) {
  const Instance in = reference_instance(1);
  const RvoleSenderStep honest = rvole_sender_compute(in.tag, in.v0, in.v1, in.x, in.yin, in.r0, in.r1);
  struct Case {
    const char* name;
    std::function<void(RvoleCorrection&)> tamper;
    Outcome expected;
  };
  // Each case tampers with a fresh copy of the honest message. The receiver runs with width 2, as
  // for one presignature.
  const Case cases[] = {
      {"honest", [](RvoleCorrection&) {}, Outcome::Ok},
      {"mu changed in one byte", [](RvoleCorrection& m) { m.mu[31] ^= 0x01; }, Outcome::CheckFailed},
      {"eta_0 changed", [](RvoleCorrection& m) { m.eta0 += Scalar::one(); }, Outcome::CheckFailed},
      {"eta_1 changed", [](RvoleCorrection& m) { m.eta1 += Scalar::one(); }, Outcome::CheckFailed},
      {"one tau entry changed", [](RvoleCorrection& m) { m.tau[777] += Scalar::one(); }, Outcome::CheckFailed},
      {"one tau scalar appended", [](RvoleCorrection& m) { m.tau.push_back(Scalar::one()); },
       Outcome::CheckFailed},
      {"last tau scalar removed", [](RvoleCorrection& m) { m.tau.pop_back(); }, Outcome::InvalidMessage},
      {"width 3", [](RvoleCorrection& m) { m.width = 3; }, Outcome::InvalidMessage},
      {"width 0", [](RvoleCorrection& m) { m.width = 0; }, Outcome::InvalidMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RvoleCorrection m = honest.message;
    c.tamper(m);
    const auto d = rvole_receiver_compute(in.tag, in.choices, in.y, 2, m);
    // Any error other than CheckFailed counts as InvalidMessage, so these cases tell the
    // consistency check failing apart from every other refusal.
    const Outcome got = d                                            ? Outcome::Ok
                        : d.error().is<ote::CoteError::CheckFailed>() ? Outcome::CheckFailed
                                                                      : Outcome::InvalidMessage;
    EXPECT_EQ(got, c.expected);
  }
  // A different tag changes both random oracles.
  crypto::ByteArray<32> other = in.tag;
  // Flipping one bit of the tag must make the untouched honest message fail.
  other[0] ^= 1;
  EXPECT_FALSE(rvole_receiver_compute(other, in.choices, in.y, 2, honest.message).has_value());
}

TEST(RvoleTest, DecodingRefusals) {
  const Instance in = reference_instance(1);
  const crypto::Bytes msg = *encode_rvole_correction(
      rvole_sender_compute(in.tag, in.v0, in.v1, in.x, in.yin, in.r0, in.r1).message);
  // The value the cases call n. Written in place of a scalar, it must be rejected as "Invalid
  // Scalar".
  const crypto::Bytes n_bytes = *crypto::hex_decode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  struct Case {
    const char* name;
    std::function<void(crypto::Bytes&)> tamper;
    std::optional<std::string> error;  // display of the decoding error
  };
  // Offsets follow the wire layout: tau starts after the 7-byte header, so 7 + 32*5 is the sixth
  // tau element. eta_0 starts 96 bytes before the end, and mu is last.
  const Case cases[] = {
      {"honest", [](crypto::Bytes&) {}, std::nullopt},
      {"bytes after mu", [](crypto::Bytes& m) { m.push_back(7); }, std::nullopt},
      {"a tau element equal to n",
       [&](crypto::Bytes& m) { std::copy(n_bytes.begin(), n_bytes.end(), m.begin() + 7 + 32 * 5); },
       "Invalid Scalar"},
      {"eta_0 equal to n", [&](crypto::Bytes& m) { std::copy(n_bytes.begin(), n_bytes.end(), m.end() - 96); },
       "Invalid Scalar"},
      {"one byte short", [](crypto::Bytes& m) { m.pop_back(); }, "Out of bounds"},
      {"count of 131,072 scalars (4 MiB, within the budget)",
       [](crypto::Bytes& m) {
         // Keeps the four width bytes and puts a new count after them, followed by ten zero bytes.
         // FE with 00 00 02 00 reads as 0x00020000 = 131,072 scalars, which is 4 MiB and within
         // the budget, so decoding goes on and runs out of data.
         m.resize(4);
         m.insert(m.end(), {0xFE, 0x00, 0x00, 0x02});
         m.resize(m.size() + 10, 0);
       },
       "Out of bounds"},
      {"count one above the budget",
       [](crypto::Bytes& m) {
         m.resize(4);
         // One above the budget, the count is refused with the budget error even though the
         // message ends right after it.
         m.insert(m.end(), {0xFE, 0x01, 0x00, 0x02});
       },
       "Heap size limit exceeded"},
      {"count not in shortest form",
       [](crypto::Bytes& m) {
         m.resize(4);
         m.insert(m.end(), {0xFC, 0x05});
       },
       "Invalid varint encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    crypto::Bytes m = msg;
    c.tamper(m);
    const auto d = decode_scalar_vec(m);
    // A case with no expected error must decode, so trailing bytes after mu are accepted.
    if (!c.error) {
      EXPECT_TRUE(d.has_value());
    } else {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().display(), *c.error);
    }
  }
}

TEST(RvoleTest, GadgetProductRange) {
  ScalarMatrix m(600, 2);
  // Row j holds j+1 in column 1; column 0 keeps its default value.
  for (std::size_t j = 0; j < 600; ++j) m.at(j, 1) = Scalar::from_u64(j + 1);
  const RvoleGadget& g = rvole_gadget();
  Scalar expected;
  // Expected value for lo = 50: only 512 of the 550 rows are used. Gadget entry i multiplies row
  // 50+i, whose column 1 holds 51+i.
  for (std::size_t i = 0; i < 512; ++i) expected += g[i] * Scalar::from_u64(i + 1 + 50);
  // At most 512 rows from lo on.
  EXPECT_EQ(rvole_gadget_product(m, 1, 50, 600), expected);
  // An empty range (lo = hi) sums to zero. lo = 599 uses a single row, holding 600, with g[0].
  EXPECT_TRUE(rvole_gadget_product(m, 1, 10, 10).is_zero());
  EXPECT_EQ(rvole_gadget_product(m, 1, 599, 600), g[0] * Scalar::from_u64(600));
  // Column 2 is past width 2, and hi = 601 is past 600 rows; both panic.
  EXPECT_THROW(rvole_gadget_product(m, 2, 0, 1), Panic);
  EXPECT_THROW(rvole_gadget_product(m, 0, 599, 601), Panic);
}

// ---------------------------------------------------------------- steps

// An executor whose commands the test reads instead of a manager.
struct DetachedExecutor {
  // Receives every ManagerMessage the executor emits, in order.
  async::Receiver<ManagerMessage> commands;
  std::optional<ProtocolExecutor> executor;

  DetachedExecutor(PartyId me, std::vector<PartyId> parties, const UcTag& tag) {
    // The channel's sending end goes to the executor and its receiving end stays here, so whatever
    // the executor would send to a manager is queued for sends().
    auto [tx, rx] = async::unbounded_channel<ManagerMessage>();
    commands = std::move(rx);
    executor.emplace(ProtocolExecutor::open(tag, me, std::move(tx),
                                            std::make_shared<const std::vector<PartyId>>(std::move(parties)),
                                            kInboundCapacity, crypto::SecretArray<32>()));
  }
  std::vector<manager_message::Send> sends() {
    std::vector<manager_message::Send> out;
    // Drains without waiting and drops commands other than Send, so a second call returns only
    // what arrived after the first.
    while (auto c = commands.try_receive()) {
      if (auto* s = std::get_if<manager_message::Send>(&*c)) out.push_back(std::move(*s));
    }
    return out;
  }
};

using session_test::pid;

// Three peers given as 7, 2, 5 come back ordered; each gets one message of
// 65,639 bytes on its own instance tag, and the shares are the sender's.
TEST(RvoleStepTest, CollectionSendsOneMessagePerPeerAndSortsResults) {
  const Instance in = reference_instance(1);
  DetachedExecutor root(pid(1), {pid(1), pid(2), pid(5), pid(7)}, root_uc_tag());
  std::vector<RvolePeerRecord> records;
  for (const std::uint16_t p : {7, 2, 5}) {
    // Every record uses the same v0 and v1 on the child pair (1, p) of the root executor.
    records.push_back(RvolePeerRecord{pid(p), in.v0, in.v1, PeerExecutor(root.executor->child_pair(pid(1), pid(p)), pid(p))});
  }
  // One presignature, so only the first x and the first y are used.
  const auto result = collect_rvole_steps(std::move(records), std::span(in.x).first(1), std::span(in.yin).first(1));
  ASSERT_TRUE(result.has_value()) << result.error()->display();
  ASSERT_EQ(result->size(), 3u);
  // Results come back sorted by peer id although the records were given as 7, 2, 5.
  EXPECT_EQ((*result)[0].first, pid(2));
  EXPECT_EQ((*result)[1].first, pid(5));
  EXPECT_EQ((*result)[2].first, pid(7));
  // Each peer's shares must equal the pure sender computation over the same inputs.
  const auto expected_shares = rvole_sender_compute(in.tag, in.v0, in.v1, std::span(in.x).first(1),
                                                    std::span(in.yin).first(1), in.r0, in.r1).shares;
  for (const auto& [peer, shares] : *result) EXPECT_EQ(shares, expected_shares) << peer.debug();

  const auto sends = root.sends();
  ASSERT_EQ(sends.size(), 3u);
  // Sends keep the order the records were given in, not the sorted order.
  const std::uint16_t order[] = {7, 2, 5};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sends[i].to, pid(order[i]));
    EXPECT_EQ(sends[i].tag, child_pair_uc_tag(root_uc_tag(), pid(1), pid(order[i])));
    EXPECT_EQ(sends[i].payload.size(), 65639u);
    // The first payload byte is 4, the low byte of the width in the message header.
    EXPECT_EQ(sends[i].payload[0], 4u);
  }
}

TEST(RvoleStepTest, MismatchedWidthIsABug) {
  const Instance in = reference_instance(1);
  DetachedExecutor root(pid(1), {pid(1), pid(2)}, root_uc_tag());
  RvolePeerRecord record{pid(2), in.v0, in.v1, PeerExecutor(root.executor->child_pair(pid(1), pid(2)), pid(2))};
  // Two presignatures need rows of width 6; these have 4.
  const std::vector<Scalar> two = {in.x[0], in.x[0]};
  EXPECT_THROW((void)rvole_step(std::move(record), two, two), Panic);
  // The step panics before anything is sent.
  EXPECT_TRUE(root.sends().empty());
}

// The random-OT receiver sends its two messages, 5,103 and 48 bytes, on the
// instance's "rvole init" child and waits for nothing.
TEST(RvoleStepTest, ReceiverOtPhaseSendsTwoMessages) {
  crypto::SecretBytes sender_keys(64 * 128);
  // Deterministic key bytes: byte i is i*13 truncated to 8 bits.
  for (std::size_t i = 0; i < sender_keys.size(); ++i) sender_keys.data()[i] = static_cast<std::uint8_t>(i * 13);
  const ote::FullPprfSetup setup = ote::build_full_pprf_trees(sender_keys.span(), crypto::ByteArray<32>{});
  DetachedExecutor root(pid(3), {pid(3), pid(4)}, root_uc_tag());
  // The instance is the child pair (4, 3): party 4 sends and this party, 3, receives.
  PeerExecutor instance(root.executor->child_pair(pid(4), pid(3)), pid(4));
  // With 2 the receiver's rows have width 4, over 512 OT rows.
  const auto ot = rvole_receiver_online(instance, setup.trees, 2);
  ASSERT_TRUE(ot.has_value());
  EXPECT_EQ(ot->y.rows(), 512u);
  EXPECT_EQ(ot->y.width(), 4u);
  EXPECT_EQ(ot->b, rvole_receiver_input(ot->choices.span()));
  const auto sends = root.sends();
  ASSERT_EQ(sends.size(), 2u);
  // Both messages go to party 4 on the "rvole init" child of that pair's tag.
  const UcTag child = derive_child_uc_tag(child_pair_uc_tag(root_uc_tag(), pid(4), pid(3)), "rvole init");
  EXPECT_EQ(sends[0].payload.size(), 5103u);
  EXPECT_EQ(sends[1].payload.size(), 48u);
  for (const auto& s : sends) {
    EXPECT_EQ(s.tag, child);
    EXPECT_EQ(s.to, pid(4));
  }
}

// ---------------------------------------------------------------- sessions

using session_test::PartyFn;
using session_test::run_parties;

// What one party ends with after a full pairwise random VOLE with its peer,
// in both directions.
struct PairOutcome {
  // Holds Alice's and Bob's errors concatenated; an empty string means both sides succeeded.
  std::string error;
  Scalar a0, a1;                 // its inputs as Alice (x, y)
  std::vector<Scalar> c;         // its shares as Alice
  Scalar b;                      // its random input as Bob
  std::vector<Scalar> d;         // its shares as Bob
};

// The steps' executors, opened once per party: the set-ups run under
// "rvoles init", the instances under "presign"; each direction is the child
// pair (sender, receiver).
struct Steps {
  ProtocolExecutor init;
  ProtocolExecutor presign;
};

// Alice is the sender in pair (me, peer). She runs the set-up under "rvoles init", then the OT
// under "presign" for two shares, then the VOLE step for one presignature. Her inputs depend on
// the party id, so the two parties' inputs differ.
asio::awaitable<std::string> alice_side(Steps& steps, PartyId me, PartyId peer, PairOutcome& out) {
  auto setup = co_await rvole_setup_sender(PeerExecutor(steps.init.child_pair(me, peer), peer));
  if (!setup) co_return "alice set-up: " + setup.error().display();
  PeerExecutor instance(steps.presign.child_pair(me, peer), peer);
  auto record = co_await rvole_sender_online(std::move(instance), *setup, 2);
  if (!record) co_return "alice OT: " + record.error().display();
  out.a0 = Scalar::from_u64(1000 + me.value());
  out.a1 = Scalar::from_u64(2000 + me.value());
  std::vector<RvolePeerRecord> records;
  records.push_back(std::move(*record));
  auto c = collect_rvole_steps(std::move(records), std::span(&out.a0, 1), std::span(&out.a1, 1));
  if (!c) co_return "alice step: " + c.error()->display();
  // at(peer) throws if the result has no entry for this peer.
  out.c = c->at(peer);
  co_return "";
}

// Bob uses the reversed pair (peer, me) under both executors, matching the peer's Alice side.
asio::awaitable<std::string> bob_side(Steps& steps, PartyId me, PartyId peer, PairOutcome& out) {
  auto setup = co_await rote_receiver_setup(PeerExecutor(steps.init.child_pair(peer, me), peer));
  if (!setup) co_return "bob set-up: " + setup.error().display();
  PeerExecutor instance(steps.presign.child_pair(peer, me), peer);
  // Not awaited, unlike the sender's OT phase. rvole_driver then runs the VOLE step on the same
  // instance with the OT output.
  auto ot = rvole_receiver_online(instance, *setup, 2);
  if (!ot) co_return "bob OT: " + ot.error().display();
  out.b = ot->b;
  auto d = co_await rvole_driver(instance, *ot, 2);
  if (!d) co_return "bob driver: " + d.error().display();
  // The driver reports which peer it served, and that peer must be this direction's Alice.
  if (d->first != peer) co_return "bob driver: wrong peer";
  out.d = std::move(d->second);
  co_return "";
}

asio::awaitable<PairOutcome> pair_party(ProtocolExecutor root, PartyId me, PartyId peer) {
  PairOutcome out;
  Steps steps{root.child("rvoles init"), root.child("presign")};
  // Both directions run at once and share out, but Alice writes only a0, a1 and c, and Bob writes
  // only b and d.
  auto [ea, eb] = co_await async::join_both(alice_side(steps, me, peer, out), bob_side(steps, me, peer, out));
  out.error = ea + eb;
  co_return out;
}

TEST(RvoleSessionTest, TwoPartiesBothDirections) {
  const std::vector<PartyId> ids{pid(3), pid(7)};
  const std::vector<PartyFn<PairOutcome>> fns = {
      [](ProtocolExecutor root) { return pair_party(std::move(root), pid(3), pid(7)); },
      [](ProtocolExecutor root) { return pair_party(std::move(root), pid(7), pid(3)); },
  };
  const auto outcomes = run_parties(ids, fns);
  ASSERT_EQ(outcomes.size(), 2u);
  for (const PairOutcome& o : outcomes) ASSERT_EQ(o.error, "");
  // Direction (alice, bob) for both orders of the two parties.
  for (std::size_t alice = 0; alice < 2; ++alice) {
    const PairOutcome& a = outcomes[alice];
    const PairOutcome& b = outcomes[1 - alice];
    ASSERT_EQ(a.c.size(), 2u);
    ASSERT_EQ(b.d.size(), 2u);
    EXPECT_FALSE(b.b.is_zero());
    EXPECT_EQ(a.c[0] + b.d[0], a.a0 * b.b);
    EXPECT_EQ(a.c[1] + b.d[1], a.a1 * b.b);
  }
  // The two parties draw different random b values.
  EXPECT_NE(outcomes[0].b, outcomes[1].b);
}

// A peer whose set-up message is one byte short fails Alice's set-up with
// the decoding error.
asio::awaitable<std::string> short_setup_peer(ProtocolExecutor root, PartyId me, PartyId peer) {
  // Plays the receiver of pair (peer, me). It completes the base OT as its sender, then sends an
  // all-zero set-up message one byte shorter than kPprfSetupMessageSize.
  PeerExecutor direction(root.child("rvoles init").child_pair(peer, me), peer);
  {
    PeerExecutor base = ot::base_ot_subsession(direction);
    auto r = co_await ot::base_ot_sender(base);
    if (!r) co_return r.error().display();
  }
  crypto::Bytes short_message(ote::kPprfSetupMessageSize - 1, 0);
  if (!direction.executor().send_payload_to(peer, std::move(short_message))) co_return "send failed";
  co_return "";
}

asio::awaitable<std::string> honest_alice_setup(ProtocolExecutor root, PartyId me, PartyId peer) {
  auto setup = co_await rvole_setup_sender(PeerExecutor(root.child("rvoles init").child_pair(me, peer), peer));
  if (setup) co_return "accepted";
  // The short message shows up as a base OT CommunicationError whose display is the decoding
  // error.
  EXPECT_TRUE(setup.error().is<ot::BaseOtError::CommunicationError>());
  co_return setup.error().display();
}

TEST(RvoleSessionTest, ShortSetupMessageFailsTheSender) {
  const std::vector<PartyId> ids{pid(1), pid(2)};
  const std::vector<PartyFn<std::string>> fns = {
      [](ProtocolExecutor root) { return honest_alice_setup(std::move(root), pid(1), pid(2)); },
      [](ProtocolExecutor root) { return short_setup_peer(std::move(root), pid(2), pid(1)); },
  };
  const auto outcomes = run_parties(ids, fns);
  // Alice fails with "Out of bounds" from decoding, while the short peer finishes cleanly.
  EXPECT_EQ(outcomes[0], "Out of bounds");
  EXPECT_EQ(outcomes[1], "");
}

}  // namespace rvole_test
}  // namespace velto::ecdsa
