/*
 * Implements the symmetric core of a Noise handshake: X25519 agreement, a ChaCha20-Poly1305
 * CipherState with a counting nonce, and a BLAKE2s SymmetricState holding the chaining key ck and
 * the transcript hash h. SymmetricState owns one CipherState, which mix_key replaces.
 * encrypt_and_hash and decrypt_and_hash use h as associated data and then fold the ciphertext into
 * h. split derives two CipherStates from ck for the transport phase, and wipe_keys then clears ck
 * and the handshake cipher.
 */
#include "noise-kk/prims.hpp"

#include "crypto/chacha.hpp"
#include "crypto/hash.hpp"
#include "crypto/x25519.hpp"

namespace velto::noise {
namespace {

using Kind = NoiseError::Kind;

// 32 zero bits, then n as 64-bit little-endian.
crypto::ByteArray<12> nonce_bytes(std::uint64_t n) noexcept {
  // Example: n = 0x0102 gives out[4] = 0x02, out[5] = 0x01 and every other byte zero.
  crypto::ByteArray<12> out{};
  for (std::size_t i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return out;
}

}  // namespace

SecretKey dh(const SecretKey& private_key, const crypto::ByteArray<32>& public_key) {
  SecretKey out;
  if (auto shared = crypto::x25519(private_key.array(), public_key)) {
    out = SecretKey(*shared);
    crypto::secure_wipe(shared->data(), shared->size());
  }
  // An all-zero shared secret stays all zero: it is used as it is.
  return out;
}

// ---------------------------------------------------------------------------
// CipherState

bool CipherState::has_key() const noexcept {
  // Every key byte is ORed in, so the loop never stops early; the empty asm marks acc as read and
  // modified, which keeps the optimiser from shortcutting the scan. An all-zero key counts as no
  // key.
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < kKeyLen; ++i) acc |= k_[i];
  asm volatile("" : "+r"(acc));
  return acc != 0;
}

// message holds the plaintext followed by kTagLen spare bytes, and ciphertext plus tag overwrite
// the whole span in place. Nonce exhaustion is checked first, and n_ advances only after a
// successful encryption.
std::expected<void, NoiseError> CipherState::encrypt_with_ad(crypto::ByteSpan ad, crypto::MutByteSpan message) {
  if (n_ == kMaxNonce) return noise_failure(Kind::ExhaustedNonceError);
  if (!has_key()) return noise_failure(Kind::EmptyKeyError);
  if (message.size() < kTagLen) return noise_failure(Kind::UnsupportedMessageLengthError);
  const crypto::ByteSpan plaintext = message.first(message.size() - kTagLen);
  crypto::chacha20poly1305_encrypt_into(k_.array(), nonce_bytes(n_), ad, plaintext, message);
  ++n_;
  return {};
}

// The tag is the last kTagLen bytes, and the plaintext lands in front of it. A failed tag check
// returns DecryptionError with n_ unchanged.
std::expected<void, NoiseError> CipherState::decrypt_with_ad(crypto::ByteSpan ad, crypto::MutByteSpan message) {
  if (n_ == kMaxNonce) return noise_failure(Kind::ExhaustedNonceError);
  if (!has_key()) return noise_failure(Kind::EmptyKeyError);
  if (message.size() < kTagLen) return noise_failure(Kind::UnsupportedMessageLengthError);
  if (!crypto::chacha20poly1305_decrypt_into(k_.array(), nonce_bytes(n_), ad, message,
                                             message.first(message.size() - kTagLen)))
    return noise_failure(Kind::DecryptionError);
  ++n_;
  return {};
}

// ---------------------------------------------------------------------------
// SymmetricState

SymmetricState::SymmetricState() : h_(crypto::blake2s(crypto::as_bytes(kProtocolName))), ck_(h_) {}

void SymmetricState::mix_hash(crypto::ByteSpan data) {
  h_ = crypto::Blake2s().update(h_).update(data).finalize();
}

// HKDF keyed by the current ck turns ikm into a new chaining key and a cipher key, and the old
// CipherState with its nonce count is replaced.
void SymmetricState::mix_key(crypto::ByteSpan ikm) {
  auto [ck, k] = crypto::hkdf_blake2s<2>(ck_.array(), ikm);
  ck_ = std::move(ck);
  cipher_ = CipherState(k);
}

std::expected<void, NoiseError> SymmetricState::encrypt_and_hash(crypto::MutByteSpan message) {
  // On failure h_ is left unchanged and the error is passed on.
  if (auto ok = cipher_.encrypt_with_ad(h_, message); !ok) return ok;
  mix_hash(message);
  return {};
}

std::expected<void, NoiseError> SymmetricState::decrypt_and_hash(crypto::MutByteSpan message) {
  // h absorbs the ciphertext, which the in-place decryption overwrites:
  // hash it first, keep the result until the tag has verified.
  const crypto::ByteArray<kHashLen> next = crypto::Blake2s().update(h_).update(message).finalize();
  if (auto ok = cipher_.decrypt_with_ad(h_, message); !ok) return ok;
  h_ = next;
  return {};
}

// HKDF over ck with empty input. HandshakeState sends initiator-to-responder traffic with k1 and
// the reverse with k2. Because this is const, ck stays until wipe_keys.
std::pair<CipherState, CipherState> SymmetricState::split() const {
  const auto [k1, k2] = crypto::hkdf_blake2s<2>(ck_.array(), {});
  return {CipherState(k1), CipherState(k2)};
}

// h_ is kept; only the secret key material is cleared.
void SymmetricState::wipe_keys() noexcept {
  ck_.wipe();
  cipher_.clear();
}

}  // namespace velto::noise
