/*
 * Keygen ids are turned into transport public keys, and keygen secrets into key pairs. Arrays of
 * id texts become a KeygenIdSet, and velto_init_keygen creates a fresh pair. Both array parsers
 * pass their elements through parse_elements, which decodes each one with decode_arg and
 * parse_keygen_id. velto_init_keygen writes the private key as hex directly into a heap string it
 * has allocated, then hands the id and the secret over together through store_outputs.
 */
#include "executor/bindings/keygen.hpp"

#include <array>
#include <span>

#include "crypto/codec.hpp"
#include "crypto/random.hpp"
#include "crypto/secret.hpp"
#include "executor/bindings/c_api.hpp"
#include "sised/error.hpp"

namespace velto::executor {

std::expected<noise::PublicKey, KeygenIdError> parse_keygen_id(std::string_view text) {
  crypto::ByteArray<32> buf{};
  // base58_decode_into returns how many bytes it wrote into the 32-byte buffer, so a shorter id is
  // caught by the length check that follows.
  auto decoded = crypto::base58_decode_into(text, buf);
  if (!decoded) return std::unexpected(KeygenIdError(KeygenIdError::Encoding{std::move(decoded.error())}));
  // For example, text that decodes to 31 bytes is refused as Length{31}, before the key itself is
  // examined.
  if (*decoded != 32) return std::unexpected(KeygenIdError(KeygenIdError::Length{*decoded}));
  auto key = noise::public_key_from_bytes(buf);
  if (!key) return std::unexpected(KeygenIdError(KeygenIdError::DKey{std::move(key.error())}));
  return *key;
}

std::expected<noise::NoiseKeyPair, KeypairArgError> parse_keygen_secret(std::string_view text) {
  // Length is checked before the hex digits. So "abc" gives Length{3}, and 64 characters
  // containing a 'g' give Hex.
  if (text.size() != 64) return std::unexpected(KeypairArgError(KeypairArgError::Length{text.size()}));
  crypto::SecretArray<32> private_key;
  if (!crypto::hex_decode_into(text, private_key.mut_span())) {
    return std::unexpected(KeypairArgError(KeypairArgError::Hex{}));
  }
  auto pair = noise::keypair_from_private(private_key);
  if (!pair) {
    return std::unexpected(KeypairArgError(KeypairArgError::Serialization{sised::SisedError::custom("Invalid private key")}));
  }
  return std::move(*pair);
}

namespace {

// Elements are decoded in order, and the first bad one refuses the whole array. Accepted keys go
// into the set through insert.
std::expected<KeygenIdSet, FfiError> parse_elements(std::span<const ConstStr> ids) {
  KeygenIdSet set;
  set.reserve(ids.size());
  for (const ConstStr& s : ids) {
    auto key = ffi::decode_arg(s, FfiErrorKind::InvalidKeygenId, ffi::kMaxKeyTextLength, parse_keygen_id);
    if (!key) return std::unexpected(std::move(key.error()));
    set.insert(*key);
  }
  return set;
}

}  // namespace

std::expected<KeygenIdSet, FfiError> parse_keygen_ids(const ConstStr* ptr, std::uint64_t count) {
  // text_array_arg refuses a null pointer with a nonzero count and bounds the count by
  // kMaxNumberOfParties.
  auto ids = ffi::text_array_arg(ptr, count, FfiErrorKind::InvalidKeygenId, kMaxNumberOfParties);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return parse_elements(*ids);
}

std::expected<KeygenIdSet, FfiError> parse_optional_keygen_ids(const ConstStr* ptr, std::uint64_t count) {
  // optional_text_array_arg reads a null pointer as the empty array, so the result is an empty
  // set.
  auto ids = ffi::optional_text_array_arg(ptr, count, FfiErrorKind::InvalidKeygenId, kMaxNumberOfParties);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return parse_elements(*ids);
}

}  // namespace velto::executor

namespace {

// Lower-case hex of the private key written straight into the receiver's
// allocation, without branching on the digits.
void hex_encode_secret(const velto::crypto::SecretArray<32>& key, std::uint8_t* out) noexcept {
  // v is a nibble from 0 to 15. For v = 12, 9 − 12 = −3, whose top bit is 1, so letter = 1 and the
  // digit is '0' + 12 + 39 = 'c'. For v = 5, letter = 0 and the digit is '5'.
  const auto digit = [](unsigned v) {
    // v < 10 ? '0' + v : 'a' + v - 10, without a branch.
    const unsigned letter = static_cast<unsigned>(9 - static_cast<int>(v)) >> 31;  // 1 when v > 9
    return static_cast<std::uint8_t>('0' + v + (letter * ('a' - '0' - 10)));
  };
  // Each byte fills two places, high nibble first. So 0xa7 becomes "a7", and 32 bytes fill exactly
  // the 64 allocated characters.
  for (std::size_t i = 0; i < 32; ++i) {
    out[2 * i] = digit(key[i] >> 4);
    out[2 * i + 1] = digit(key[i] & 0x0f);
  }
}

}  // namespace

extern "C" ResultFFI velto_init_keygen(HeapString* keygen_id_out, HeapString* keygen_secret_out) {
  using namespace velto::executor;
  return ffi::guarded([&]() -> ResultFFI {
    velto::crypto::OsRng rng;
    const velto::noise::NoiseKeyPair pair = velto::noise::generate_keypair(rng);
    // Both texts are owned until store_outputs takes them. If this body leaves early, neither
    // output has been written.
    std::array<ffi::OwnedHeapString, 2> texts{
        ffi::OwnedHeapString(ffi::make_heap_string(velto::crypto::base58_encode(pair.public_key().span()))),
        ffi::OwnedHeapString(ffi::alloc_heap_string(64)),
    };
    // The secret is written into the 64-byte allocation, not built as a separate string first.
    hex_encode_secret(pair.private_key(), texts[1].data());
    const std::array<HeapString*, 2> outs{keygen_id_out, keygen_secret_out};
    return ffi::store_outputs(outs, texts);
  });
}
