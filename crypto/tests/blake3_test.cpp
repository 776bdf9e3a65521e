/*
 * Checks the Blake3 hasher wrapper, its extended-output reader and the single-block keyed helper
 * against published test vectors and the BLAKE3 C library. load_vectors scans the JSON file once
 * per suite into a Vectors record. Each case's input is rebuilt with vector_input. modes() pairs
 * each mode's prepared hasher with the Case field it must reproduce, through a pointer to member.
 * Each test copies a prepared hasher, feeds it input, then compares the 32-byte digest and the
 * streamed, seeked or copied output with the vectors or with the library's finalize_seek.
 */
#include "crypto/blake3.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/error.hpp"

namespace velto::crypto {
namespace blake3_test {

// Decodes lowercase hex, two digits per byte. Any other character records a test failure and
// counts as zero, and an odd trailing digit is dropped because the size is hex.size() / 2.
Bytes from_hex(std::string_view hex) {
  const auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    ADD_FAILURE() << "bad hex digit " << c;
    return 0;
  };
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

Bytes to_bytes(ByteSpan s) { return Bytes(s.begin(), s.end()); }

// The official vectors' input: byte i is i mod 251.
Bytes vector_input(std::size_t n) {
  // For example, n = 253 gives 0, 1, ..., 250, 0, 1.
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
  return out;
}

// ---------------------------------------------------------------- vectors

struct Vectors {
  // Raw key characters from the file, copied byte for byte rather than hex-decoded; the size check
  // records a failure if the file's key is not 32 characters long.
  ByteArray<32> key{};
  std::string context;
  // One vector: the hash, keyed_hash and derive_key outputs for the same input_len-byte input,
  // each hex-decoded.
  struct Case {
    std::size_t input_len = 0;
    Bytes hash, keyed_hash, derive_key;
  };
  std::vector<Case> cases;
};

// The vector file is flat enough for a line scan: every field we need is
// on its own line as "name": value.
Vectors load_vectors() {
  std::ifstream in(VELTO_TESTDATA_DIR "/blake3_vectors.json");
  EXPECT_TRUE(in.good()) << "missing blake3_vectors.json";
  Vectors v;
  std::string line;
  // Each "input_len" line opens a new case, and the hash lines that follow fill that most recent
  // case, so the field order within the file is what ties the values together.
  while (std::getline(in, line)) {
    const auto q1 = line.find('"');
    if (q1 == std::string::npos) continue;
    const auto q2 = line.find('"', q1 + 1);
    const auto colon = line.find(':', q2);
    if (q2 == std::string::npos || colon == std::string::npos) continue;
    const std::string name = line.substr(q1 + 1, q2 - q1 - 1);
    std::string value = line.substr(colon + 1);
    // A quoted value is cut to the text between its quotes; an unquoted one, such as a number,
    // keeps the rest of the line, which std::stoul reads while skipping leading spaces and
    // stopping at a trailing comma.
    const auto vq1 = value.find('"');
    if (vq1 != std::string::npos) {
      value = value.substr(vq1 + 1, value.find('"', vq1 + 1) - vq1 - 1);
    }
    if (name == "key") {
      EXPECT_EQ(value.size(), 32u);
      std::copy(value.begin(), value.end(), v.key.begin());
    } else if (name == "context_string") {
      v.context = value;
    } else if (name == "input_len") {
      v.cases.emplace_back();
      v.cases.back().input_len = std::stoul(value);
    } else if (name == "hash") {
      v.cases.back().hash = from_hex(value);
    } else if (name == "keyed_hash") {
      v.cases.back().keyed_hash = from_hex(value);
    } else if (name == "derive_key") {
      v.cases.back().derive_key = from_hex(value);
    }
  }
  return v;
}

class Blake3Vectors : public ::testing::Test {
 protected:
  // Loaded once for the whole suite; modes() reads vectors_, so it is usable only between this
  // call and TearDownTestSuite.
  static void SetUpTestSuite() { vectors_ = new Vectors(load_vectors()); }
  static void TearDownTestSuite() {
    delete vectors_;
    vectors_ = nullptr;
  }

  struct Mode {
    const char* name;
    Blake3 hasher;
    // Pointer to the Case field this mode must reproduce, read as c.*expected.
    const Bytes Vectors::Case::*expected;
  };
  static std::vector<Mode> modes() {
    return {{"hash", Blake3::hasher(), &Vectors::Case::hash},
            {"keyed_hash", Blake3::keyed(vectors_->key), &Vectors::Case::keyed_hash},
            {"derive_key", Blake3::derive_key(vectors_->context), &Vectors::Case::derive_key}};
  }

  static Vectors* vectors_;
};

Vectors* Blake3Vectors::vectors_ = nullptr;

TEST_F(Blake3Vectors, FileCoversSingleChunkAndManyChunkInputs) {
  // Each output is 131 bytes: the first 32 are the digest and the rest is extended output.
  ASSERT_EQ(vectors_->cases.size(), 35u);
  EXPECT_EQ(vectors_->cases.front().input_len, 0u);
  EXPECT_EQ(vectors_->cases.back().input_len, 102400u);
  for (const auto& c : vectors_->cases) EXPECT_EQ(c.hash.size(), 131u);
}

TEST_F(Blake3Vectors, DigestAndExtendedOutputOfEveryMode) {
  for (const auto& c : vectors_->cases) {
    const Bytes input = vector_input(c.input_len);
    for (const auto& mode : modes()) {
      SCOPED_TRACE(::testing::Message() << mode.name << " input_len " << c.input_len);
      const Bytes& expected = c.*mode.expected;
      Blake3 h = mode.hasher;
      // Fed in two uneven halves: the wrapper must pass every byte through.
      const ByteSpan in(input);
      // For 100 bytes this feeds 33 then 67 bytes; for an empty input both pieces are empty.
      h.update(in.first(in.size() / 3)).update(in.subspan(in.size() / 3));
      EXPECT_EQ(to_bytes(h.finalize()), Bytes(expected.begin(), expected.begin() + 32));

      // finalize was already called on h, so this also checks that finalize leaves the hasher
      // usable for the extended output.
      Blake3Reader reader = h.finalize_xof();
      Bytes xof(expected.size());
      reader.fill(xof);
      EXPECT_EQ(xof, expected);
      // position counts the bytes handed out so far.
      EXPECT_EQ(reader.position(), expected.size());
    }
    // The one-shot functions must match the first 32 bytes of the published derive_key and
    // keyed_hash outputs.
    const Bytes derived(c.derive_key.begin(), c.derive_key.begin() + 32);
    EXPECT_EQ(to_bytes(blake3_derive_key(vectors_->context, input)), derived);
    const Bytes keyed(c.keyed_hash.begin(), c.keyed_hash.begin() + 32);
    EXPECT_EQ(to_bytes(blake3_keyed(vectors_->key, input)), keyed);
  }
}

// The generators read the output in 16-, 64-, 96- and 1,024-byte pieces and
// sometimes from an offset; every piece must continue where the last ended.
TEST_F(Blake3Vectors, ExtendedOutputReadInPiecesAndAfterSeeks) {
  const std::vector<std::size_t> pieces = {1, 16, 5, 64, 3, 96, 7};
  const std::uint64_t offsets[] = {0, 1, 31, 63, 64, 65, 100, 128, 130};
  for (const auto& c : vectors_->cases) {
    const Bytes input = vector_input(c.input_len);
    for (const auto& mode : modes()) {
      SCOPED_TRACE(::testing::Message() << mode.name << " input_len " << c.input_len);
      const Bytes& expected = c.*mode.expected;
      Blake3 h = mode.hasher;
      h.update(input);

      Blake3Reader reader = h.finalize_xof();
      Bytes got;
      for (std::size_t k = 0; got.size() < expected.size(); ++k) {
        // Piece sizes cycle through pieces, and the last one is trimmed to what remains:
        // 1+16+5+64+3 = 89 bytes, then 96 is cut to 42 to reach 131.
        Bytes piece(std::min(pieces[k % pieces.size()], expected.size() - got.size()));
        reader.fill(piece);
        got.insert(got.end(), piece.begin(), piece.end());
      }
      EXPECT_EQ(got, expected);

      for (const std::uint64_t offset : offsets) {
        // The reader has already reached the end, so every seek here also goes backwards; offsets
        // on both sides of 64 and 128 start reads next to output-block boundaries.
        reader.seek(offset);
        EXPECT_EQ(reader.position(), offset);
        Bytes rest(expected.size() - offset);
        reader.fill(rest);
        EXPECT_EQ(rest, Bytes(expected.begin() + static_cast<std::ptrdiff_t>(offset),
                              expected.end()))
            << "from offset " << offset;
      }
    }
  }
}

// Far beyond the published 131 bytes, for inputs whose root is a chunk or a
// parent over a stack of subtrees, against the C library's own seek.
TEST(Blake3Reader, AgreesWithLibrarySeekFarIntoTheStream) {
  // Input lengths fall at and just past 1024-byte chunk boundaries and at several multi-chunk
  // sizes.
  const std::size_t lengths[] = {0, 65, 1024, 1025, 2048, 3073, 5121, 31744, 102400};
  // 64 * 1000 + 7 is byte 7 of output block 1000. 1 << 40 starts block 2^34. 2^44 - 3 lies 3 bytes
  // before block 2^38, so its 200-byte read crosses a block boundary with a counter wider than 32
  // bits.
  const std::uint64_t offsets[] = {64 * 1000 + 7, 1ull << 40, (1ull << 38) * 64 - 3};
  for (const std::size_t len : lengths) {
    const Bytes input = vector_input(len);
    blake3_hasher ref;
    // The reference and the wrapper get the same context string and input, so their outputs must
    // agree at every offset.
    blake3_hasher_init_derive_key(&ref, "seek check");
    blake3_hasher_update(&ref, input.data(), input.size());
    Blake3 h = Blake3::derive_key("seek check");
    h.update(input);
    Blake3Reader reader = h.finalize_xof();
    for (const std::uint64_t offset : offsets) {
      Bytes expected(200), got(200);
      blake3_hasher_finalize_seek(&ref, offset, expected.data(), expected.size());
      reader.seek(offset);
      reader.fill(got);
      EXPECT_EQ(got, expected) << "input " << len << " offset " << offset;
    }
  }
}

TEST(Blake3, CopiesContinueIndependently) {
  const Bytes prefix = vector_input(1500);  // past one chunk: the copy carries the stack
  const Bytes a = vector_input(10), b = vector_input(2000);
  const auto joined = [&](const Bytes& tail) {
    Bytes all = prefix;
    all.insert(all.end(), tail.begin(), tail.end());
    return Blake3::hasher().update(all).finalize();
  };
  Blake3 prepared = Blake3::hasher();
  prepared.update(prefix);
  // Both copies start from the same 1500 bytes; neither may change prepared or each other.
  Blake3 first = prepared;
  Blake3 second = prepared;
  EXPECT_EQ(first.update(a).finalize(), joined(a));
  EXPECT_EQ(second.update(b).finalize(), joined(b));
  // After its copies were extended, prepared itself still hashes only the prefix.
  EXPECT_EQ(prepared.finalize(), Blake3::hasher().update(prefix).finalize());

  // A reader copied mid-stream resumes at the same position.
  Blake3Reader r1 = first.finalize_xof();
  Bytes skip(37);
  r1.fill(skip);
  Blake3Reader r2 = r1;
  Bytes x(100), y(100);
  r1.fill(x);
  r2.fill(y);
  EXPECT_EQ(x, y);
  // 37 bytes skipped plus 100 bytes read.
  EXPECT_EQ(r2.position(), 137u);
}

TEST(Blake3, ResetKeepsModeAndKey) {
  ByteArray<32> key{};
  key[0] = 7;
  Blake3 h = Blake3::keyed(key);
  h.update(vector_input(3000));
  // reset returns the hasher for chaining and drops the 3000 bytes already fed, but it must keep
  // the key.
  h.reset().update(vector_input(16));
  EXPECT_EQ(h.finalize(), blake3_keyed(key, vector_input(16)));

  Blake3 d = Blake3::derive_key("ctx");
  d.update(vector_input(5));
  d.reset();
  // Reset with nothing fed afterwards must give the context's hash of empty input.
  EXPECT_EQ(d.finalize(), blake3_derive_key("ctx", {}));
}

// ---------------------------------------------------------------- single block

TEST_F(Blake3Vectors, KeyedSingleBlockIsTheKeyedExtendedOutput) {
  // Official vectors: counter 0 and 1 are output bytes 0..63 and 64..127.
  for (const auto& c : vectors_->cases) {
    // Only inputs of at most one 64-byte block fit the single-block helper; the published 131
    // bytes cover counters 0 and 1.
    if (c.input_len > 64) continue;
    SCOPED_TRACE(::testing::Message() << "input_len " << c.input_len);
    const Bytes input = vector_input(c.input_len);
    const Bytes& expected = c.keyed_hash;
    EXPECT_EQ(to_bytes(blake3_keyed_single_block(vectors_->key, input, 0)),
              Bytes(expected.begin(), expected.begin() + 64));
    EXPECT_EQ(to_bytes(blake3_keyed_single_block(vectors_->key, input, 1)),
              Bytes(expected.begin() + 64, expected.begin() + 128));
  }
}

TEST(Blake3KeyedSingleBlock, CounterSelectsOutputBlockOfTheKeyedHash) {
  const ByteArray<32> zero_key{};  // the row hash's key
  ByteArray<32> other_key{};
  other_key[31] = 0x80;
  // (1ull << 32) + 5 needs the counter's upper 32 bits.
  const std::uint64_t counters[] = {0, 1, 2, 1023, 1024, 5000, (1ull << 32) + 5};
  for (const auto& key : {zero_key, other_key}) {
    for (const std::size_t len : {0u, 1u, 16u, 63u, 64u}) {
      Bytes input(len);
      // Input byte i is 5i + 1 truncated to a byte, e.g. 1, 6, 11 for length 3.
      for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(5 * i + 1);
      blake3_hasher ref;
      blake3_hasher_init_keyed(&ref, key.data());
      blake3_hasher_update(&ref, input.data(), input.size());
      for (const std::uint64_t c : counters) {
        ByteArray<64> expected{};
        // Block c of the library's keyed extended output starts at byte 64 * c.
        blake3_hasher_finalize_seek(&ref, 64 * c, expected.data(), expected.size());
        EXPECT_EQ(blake3_keyed_single_block(key, input, c), expected)
            << "length " << len << " counter " << c;
      }
      // Counter 0 starts with the ordinary keyed hash.
      const auto block0 = blake3_keyed_single_block(key, input, 0);
      const auto digest = blake3_keyed(key, input);
      // Only the first 32 bytes of block 0 are compared.
      EXPECT_TRUE(std::equal(digest.begin(), digest.end(), block0.begin()));
    }
  }
}

TEST(Blake3KeyedSingleBlock, MoreThanOneBlockIsABug) {
  const ByteArray<32> key{};
  // 65 bytes is one byte over a block, which must raise Panic.
  EXPECT_THROW(blake3_keyed_single_block(key, vector_input(65), 0), Panic);
}

}  // namespace blake3_test
}  // namespace velto::crypto
