/*
 * Drives both sides of a two-message KK handshake and then the transport phase. counter_ counts
 * messages written and read alike. Messages 0 and 1 carry an ephemeral public key plus an
 * encrypted payload and feed the SymmetricState, and message 1 ends in complete(), which splits
 * the keys. From counter_ 2 on, messages go straight through c1_ or c2_. The two sides must
 * alternate, with the initiator writing first, so that both transcripts match.
 */
#include "noise-kk/state.hpp"

#include <algorithm>

namespace velto::noise {
namespace {

using Kind = NoiseError::Kind;

// The checks every message passes before anything changes.
std::expected<void, NoiseError> check_bounds(std::size_t len, MessageCounter counter, crypto::ByteSpan ad) {
  // Anything shorter than kTagLen cannot hold a tag. During the handshake h is the associated
  // data, so caller ad is refused there; transport messages may carry any ad.
  if (len < kTagLen || len > kMaxMessageLen) return noise_failure(Kind::UnsupportedMessageLengthError);
  if (counter < 2 && !ad.empty()) return noise_failure(Kind::InvalidInputError);
  return {};
}

}  // namespace

// Both sides hash the prologue, then the initiator's static key, then the responder's, so the same
// transcript results whichever side runs this.
HandshakeState::HandshakeState(bool initiator, const NoiseKeyPair& s, const PublicKey& rs,
                               crypto::ByteSpan prologue)
    : s_(s), rs_(rs.bytes()), initiator_(initiator) {
  symmetric_.mix_hash(prologue);
  const crypto::ByteSpan own = s.public_key().span();
  const crypto::ByteSpan peer = rs.span();
  symmetric_.mix_hash(initiator ? own : peer);
  symmetric_.mix_hash(initiator ? peer : own);
}

const SecretKey& HandshakeState::ephemeral_private() const noexcept {
  // Until the first write creates it, the ephemeral key is all zero.
  static const SecretKey kNone;
  return e_ ? e_->private_key() : kNone;
}

std::expected<void, NoiseError> HandshakeState::write_message(crypto::MutByteSpan message,
                                                              crypto::ByteSpan ad) {
  if (auto ok = check_bounds(message.size(), counter_, ad); !ok) return ok;

  // The ephemeral public key fills the first kDhLen bytes, and the rest (payload plus tag room) is
  // encrypted under keys mixed from es and ss on message 0, or from ee and se on message 1.
  if (counter_ < 2) {
    if (message.size() < kHandshakeMessageLen) return noise_failure(Kind::MissingneError);
    // An ephemeral key already present is reused rather than replaced.
    if (!e_) e_.emplace(generate_ephemeral());
    const auto& e_pub = e_->public_key().bytes();
    std::copy(e_pub.begin(), e_pub.end(), message.begin());
    symmetric_.mix_hash(e_pub);
    if (counter_ == 0) {
      symmetric_.mix_key(dh(e_->private_key(), rs_).span());  // es
      symmetric_.mix_key(dh(s_->private_key(), rs_).span());  // ss
    } else {
      symmetric_.mix_key(dh(e_->private_key(), re_).span());  // ee
      symmetric_.mix_key(dh(e_->private_key(), rs_).span());  // se
    }
    if (auto ok = symmetric_.encrypt_and_hash(message.subspan(kDhLen)); !ok) return ok;
    // Ending the handshake after the second message: split runs only once its final mix and
    // encryption have succeeded.
    if (counter_ == 1) complete();
  } else {
    // The initiator sends on c1_ and receives on c2_; the responder does the reverse, matching the
    // order split returns them in.
    CipherState& sending = initiator_ ? c1_ : c2_;
    if (auto ok = sending.encrypt_with_ad(ad, message); !ok) return ok;
  }
  // counter_ advances only when every step above succeeded.
  ++counter_;
  return {};
}

std::expected<void, NoiseError> HandshakeState::read_message(crypto::MutByteSpan message,
                                                             crypto::ByteSpan ad) {
  if (auto ok = check_bounds(message.size(), counter_, ad); !ok) return ok;

  if (counter_ < 2) {
    if (message.size() < kHandshakeMessageLen) return noise_failure(Kind::MissingreError);
    crypto::ByteArray<32> re_bytes;
    std::copy_n(message.begin(), kDhLen, re_bytes.begin());
    // A refused encoding ends the read with public_key_from_bytes's error before anything is mixed
    // into the state.
    const auto re = public_key_from_bytes(re_bytes);
    if (!re) return std::unexpected(re.error());
    re_ = re->bytes();
    symmetric_.mix_hash(re_);
    if (counter_ == 0) {
      symmetric_.mix_key(dh(s_->private_key(), re_).span());  // es
      symmetric_.mix_key(dh(s_->private_key(), rs_).span());  // ss
    } else {
      symmetric_.mix_key(dh(ephemeral_private(), re_).span());  // ee
      symmetric_.mix_key(dh(s_->private_key(), re_).span());    // se
    }
    if (auto ok = symmetric_.decrypt_and_hash(message.subspan(kDhLen)); !ok) return ok;
    if (counter_ == 1) complete();
  } else {
    CipherState& receiving = initiator_ ? c2_ : c1_;
    if (auto ok = receiving.decrypt_with_ad(ad, message); !ok) return ok;
  }
  ++counter_;
  return {};
}

// split must run before wipe_keys, which clears the ck that split reads. Afterwards the static and
// ephemeral pairs are dropped, the remote keys are zeroed, and only c1_ and c2_ carry secrets.
void HandshakeState::complete() {
  auto [k1, k2] = symmetric_.split();
  c1_ = std::move(k1);
  c2_ = std::move(k2);
  symmetric_.wipe_keys();
  s_.reset();  // NoiseKeyPair wipes its private key
  e_.reset();
  crypto::secure_wipe(rs_.data(), rs_.size());
  crypto::secure_wipe(re_.data(), re_.size());
  is_transport_ = true;
}

}  // namespace velto::noise
