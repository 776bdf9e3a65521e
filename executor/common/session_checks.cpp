/*
 * Party-set checks that the renewal bodies and handlers run before a room is joined or a joint tag
 * is generated. The checks yield nothing on success or the ExecutorFailure that refuses the
 * operation. check_threshold_fits wraps the frost ReshareError from check_threshold_at_most as a
 * boxed handler error. Two helpers map transport keys back to party ids.
 */
#include "executor/common/session_checks.hpp"

#include <map>
#include <string>

#include "crypto/error.hpp"

namespace velto::executor {

std::expected<void, ExecutorFailure> check_refresh_party_count(std::uint16_t key_parties, std::size_t session_parties) {
  if (session_parties == key_parties) return {};
  return std::unexpected(
      ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::InvalidNumberOfParties{key_parties, session_parties}}));
}

std::expected<void, ExecutorFailure> check_threshold_fits(std::uint16_t threshold, std::size_t parties) {
  // A zero threshold is reported as NumberOfPartiesTooHigh with count 0, before the upper bound is
  // tried.
  if (threshold == 0) {
    return std::unexpected(
        ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::NumberOfPartiesTooHigh{InvalidNumberOfPartiesCount(0)}}));
  }
  if (auto within = check_threshold_at_most(threshold, parties); !within) {
    return std::unexpected(box_handler_error(std::move(within.error())));
  }
  return {};
}

std::expected<void, frost::ReshareError> check_threshold_at_most(std::uint16_t threshold, std::size_t parties) {
  if (threshold <= parties) return {};
  return std::unexpected(
      frost::ReshareError(frost::ReshareError::ThresholdGreaterThanParties{threshold, static_cast<std::uint16_t>(parties)}));
}

// Linear scan: the first id in map order whose transport key equals `key`, or nullopt if no entry
// matches.
std::optional<PartyId> party_of_key(const PartyPubkeyMap& map, const noise::PublicKey& key) {
  for (const auto& [id, entry] : map) {
    if (entry == key) return id;
  }
  return std::nullopt;
}

std::expected<void, ExecutorFailure> check_receiver_in_session(const ProtocolExecutor& executor,
                                                               const PartyPubkeyMap& map, PartyId receiver) {
  if (executor.has_party(receiver)) return {};
  // A receiver the stored map knows is reported by its transport key (PartyNotFound). Otherwise
  // only its id is available, so a text error carries it.
  const auto it = map.find(receiver);
  if (it != map.end()) return std::unexpected(ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::PartyNotFound{it->second}}));
  return std::unexpected(into_boxed_handler_error(box_error<TextError>(
      "The export receiver " + std::to_string(receiver.value()) + " is not among the parties of the session")));
}

std::vector<PartyId> remaining_party_ids(const PartyPubkeyMap& old_map, const KeygenIdSet& keygen_ids) {
  std::map<noise::PublicKey, PartyId> old_ids;
  // If two old ids share one transport key, the later id in map order wins.
  for (const auto& [id, key] : old_map) old_ids.insert_or_assign(key, id);
  std::vector<PartyId> out;
  // Walks the smaller side and looks each key up in the other. The result follows that side's key
  // order, not old party id order.
  if (old_ids.size() <= keygen_ids.size()) {
    for (const auto& [key, id] : old_ids)
      if (keygen_ids.contains(key)) out.push_back(id);
  } else {
    for (const auto& key : keygen_ids)
      if (auto it = old_ids.find(key); it != old_ids.end()) out.push_back(it->second);
  }
  return out;
}

std::expected<std::uint16_t, ExecutorFailure> check_party_set_size(std::size_t size) {
  // The cast below is lossless once size is within 1..kMaxNumberOfParties. For example, size 0
  // fails here with count 0.
  if (size < 1 || size > kMaxNumberOfParties) {
    return std::unexpected(ExecutorFailure(
        ExecutorErrorKind{ExecutorErrorKind::NumberOfPartiesTooHigh{InvalidNumberOfPartiesCount(size)}}));
  }
  return static_cast<std::uint16_t>(size);
}

std::expected<void, ExecutorFailure> check_own_party_listed(const noise::PublicKey& own, const KeygenIdSet& keygen_ids) {
  if (keygen_ids.contains(own)) return {};
  return std::unexpected(
      ExecutorFailure(ExecutorErrorKind{ExecutorErrorKind::CurrentPartyMissingInRemainingParties{own}}));
}

}  // namespace velto::executor
