/*
 * Encodes and decodes the sised records carried in every binary websocket message to or from the
 * relay, and the room's party list that arrives in a Relay payload. Encoders write into one buffer
 * reserved to its expected size through a sised Sink. Decoders walk one sised Decoder front to
 * back and return the first SisedError any read gives. read_relay_frame wraps decode_ws_message
 * for the connection and turns a relay Error frame into a RelayError. Both party-list decoders
 * share one entry reader, so the entry-by-entry vector keeps the repeats that the RoomMap
 * collapses and party_list_fault can see them.
 */
#include "executor/relay/ws_frames.hpp"

#include <limits>
#include <utility>

#include "server-tools/untrusted_text.hpp"
#include "sised/codec.hpp"
#include "sised/encoder.hpp"

namespace velto::executor {

// The fixed 5 are the one-byte tag varint and the two u16 ids; the rest is the length varint and
// the payload, so an empty payload gives 5 + varint_size(0) bytes.
std::size_t relay_frame_size(std::size_t payload_len) noexcept {
  return 5 + sised::varint_size(payload_len) + payload_len;
}

crypto::Bytes encode_relay_frame(RelayId from, RelayId to, crypto::ByteSpan payload) {
  // Checked before anything is written, so the length always fits the varint; the sink is checked
  // again after writing.
  if (payload.size() > sised::kMaxVarint) panic(std::string(kFrameEncodePanic));
  crypto::Bytes out;
  out.reserve(relay_frame_size(payload.size()));
  sised::Sink sink = sised::Sink::buffer(out);
  // Tag 1 is RelayFrame's index in WebSocketMessage; decode_ws_message keys on the same value.
  sised::write_varint(sink, 1);
  sised::write_u16(sink, from);
  sised::write_u16(sink, to);
  sised::write_varint(sink, payload.size());
  sink.write(payload);
  if (!sink.ok()) panic(std::string(kFrameEncodePanic));
  return out;
}

crypto::Bytes encode_ws_message(const WebSocketMessage& message) {
  if (const auto* relay = std::get_if<RelayFrame>(&message))
    return encode_relay_frame(relay->from, relay->to, relay->payload);
  const std::string& text = std::get<ServerErrorFrame>(message).text;
  if (text.size() > sised::kMaxVarint) panic(std::string(kFrameEncodePanic));
  crypto::Bytes out;
  out.reserve(1 + sised::varint_size(text.size()) + text.size());
  sised::Sink sink = sised::Sink::buffer(out);
  // Tag 0 is ServerErrorFrame, followed by the text's length and its raw bytes.
  sised::write_varint(sink, 0);
  sised::write_varint(sink, text.size());
  sink.write(crypto::as_bytes(text));
  return out;
}

namespace {

std::expected<RelayId, sised::SisedError> read_relay_id(sised::Decoder& d) {
  auto v = d.read_u16();
  if (!v) return std::unexpected(std::move(v.error()));
  // Relay ids are non-zero on the wire, so a zero id fails here with kZeroNonZero, for both from
  // and to.
  if (*v == 0) return std::unexpected(sised::SisedError::custom(sised::kZeroNonZero));
  return *v;
}

}  // namespace

std::expected<WebSocketMessage, sised::SisedError> decode_ws_message(crypto::ByteSpan message) {
  using R = std::expected<WebSocketMessage, sised::SisedError>;
  sised::Decoder d(message);
  // The decoder is never checked for leftover input, so bytes after the text or payload are
  // ignored.
  auto tag = d.read_varint();
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (*tag == 0) {
    auto len = d.read_varint();
    if (!len) return std::unexpected(std::move(len.error()));
    auto bytes = d.take(*len);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The text is checked as UTF-8 before being copied into a std::string.
    if (!check_utf8(*bytes)) return std::unexpected(sised::SisedError::custom(kInvalidUtf8));
    return R(ServerErrorFrame{std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())});
  }
  // Any tag other than 0 or 1 is refused as an invalid discriminant.
  if (*tag != 1) return std::unexpected(sised::SisedError::custom(sised::kInvalidDiscriminant));
  RelayFrame frame;
  auto from = read_relay_id(d);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = read_relay_id(d);
  if (!to) return std::unexpected(std::move(to.error()));
  auto len = d.read_varint();
  if (!len) return std::unexpected(std::move(len.error()));
  auto payload = d.take(*len);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // The frame is filled only once every read has succeeded, and the payload is copied out of the
  // input span so the frame outlives `message`.
  frame.from = *from;
  frame.to = *to;
  frame.payload.assign(payload->begin(), payload->end());
  return R(std::move(frame));
}

std::string RelayError::display() const {
  struct V {
    // A WebSocketError whose box is empty displays as empty text.
    std::string operator()(const WebSocketError& e) const { return e.error ? e.error->display() : std::string(); }
    std::string operator()(const DeserializationError& e) const {
      return "Failed deserializing `WebSocketMessage`: " + e.error.display();
    }
    // The text is the relay's own choice: escaped and capped.
    std::string operator()(const ServerError& e) const {
      return "Received an error message from the server: " + server_tools::escape_untrusted(e.text);
    }
  };
  return std::visit(V{}, value_);
}

std::string RelayError::debug() const {
  struct V {
    std::string operator()(const WebSocketError& e) const {
      return "WebSocketError(Error(" + (e.error ? e.error->debug() : std::string()) + "))";
    }
    std::string operator()(const DeserializationError& e) const { return "DeserializationError(" + e.error.debug() + ")"; }
    std::string operator()(const ServerError& e) const {
      return "ServerError(" + server_tools::debug_untrusted(e.text) + ")";
    }
  };
  return std::visit(V{}, value_);
}

const Error* RelayError::source() const noexcept {
  struct V {
    const Error* operator()(const WebSocketError& e) const noexcept { return e.error ? e.error->source() : nullptr; }
    // A DeserializationError is its own source, so the chain continues into the sised error.
    const Error* operator()(const DeserializationError& e) const noexcept { return &e.error; }
    const Error* operator()(const ServerError&) const noexcept { return nullptr; }
  };
  return std::visit(V{}, value_);
}

std::expected<RelayFrame, RelayError> read_relay_frame(crypto::ByteSpan message) {
  auto decoded = decode_ws_message(message);
  if (!decoded) return std::unexpected(RelayError::from_decode_error(std::move(decoded.error())));
  // The relay's Error frame becomes a ServerError, so callers see every non-Relay outcome as a
  // RelayError.
  if (auto* error = std::get_if<ServerErrorFrame>(&*decoded))
    return std::unexpected(RelayError(RelayError::ServerError{std::move(error->text)}));
  return std::move(std::get<RelayFrame>(*decoded));
}

namespace {

// Reads the entries after the count, calling `add` with each.
template <class Add>
std::expected<void, sised::SisedError> read_party_entries(sised::Decoder& in, std::uint32_t count, Add add) {
  // Holds the id of the previous entry, so ids must not decrease; equal ids pass this check.
  std::optional<RelayId> previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto id = read_relay_id(in);
    if (!id) return std::unexpected(std::move(id.error()));
    auto key = in.read_array<32>();
    if (!key) return std::unexpected(std::move(key.error()));
    // The order check runs after the key is read, so an entry cut short reports the decoder's
    // bounds error first.
    if (previous && *id < *previous) return std::unexpected(sised::SisedError::custom(kNotSorted));
    previous = *id;
    add(*id, *key);
  }
  return {};
}

}  // namespace

std::expected<RoomMap, sised::SisedError> decode_room_parties(sised::Decoder& in, std::uint32_t count) {
  RoomMap room;
  auto read = read_party_entries(in, count, [&](RelayId id, const crypto::ByteArray<32>& key) {
    // An equal id overwrites the key: entries (1, A) then (1, B) leave {1: B}.
    room.insert_or_assign(id, key);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return room;
}

std::expected<RoomMap, sised::SisedError> decode_room_parties_payload(crypto::ByteSpan payload) {
  sised::Decoder d(payload);
  auto count = d.read_varint();
  if (!count) return std::unexpected(std::move(count.error()));
  return decode_room_parties(d, *count);
}

std::expected<std::vector<PartyListEntry>, sised::SisedError> decode_party_list_entries(crypto::ByteSpan payload) {
  sised::Decoder d(payload);
  auto count = d.read_varint();
  if (!count) return std::unexpected(std::move(count.error()));
  // Nothing reserved from the count: the entries read bound the size.
  std::vector<PartyListEntry> entries;
  auto read = read_party_entries(d, *count, [&](RelayId id, const crypto::ByteArray<32>& key) {
    entries.push_back({id, key});
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return entries;
}

std::optional<std::string> party_list_fault(std::span<const PartyListEntry> entries) {
  // Ids do not decrease (the decoder checked), so a repeat is adjacent.
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (entries[i].id == entries[i - 1].id)
      return "Invalid party list: repeated relay id " + std::to_string(entries[i].id);
  std::map<crypto::ByteArray<32>, RelayId> holders;
  for (const PartyListEntry& e : entries) {
    // Each key is recorded with the first id that holds it; a second holder fails the emplace, and
    // the message names both ids.
    const auto [it, fresh] = holders.emplace(e.key, e.id);
    if (!fresh)
      return "Invalid party list: relay ids " + std::to_string(it->second) + " and " + std::to_string(e.id) +
             " hold the same key";
  }
  return std::nullopt;
}

std::optional<std::string> own_entry_fault(const RoomMap& room, RelayId own_relay_id,
                                           const crypto::ByteArray<32>& own_key) {
  // The map is walked in ascending id order and the first entry holding the own key decides: with
  // the own key under ids 1 and 2 and own id 2, the result is "under relay id 1, not 2".
  for (const auto& [id, key] : room) {
    if (key != own_key) continue;
    if (id == own_relay_id) return std::nullopt;
    return "Invalid party list: the own key is under relay id " + std::to_string(id) + ", not " +
           std::to_string(own_relay_id);
  }
  return std::string("Invalid party list: the own key is missing");
}

crypto::Bytes encode_room_parties(const RoomMap& room) {
  crypto::Bytes out;
  // Each entry takes 34 bytes, a 2-byte id and a 32-byte key, after the count varint.
  out.reserve(sised::varint_size(room.size()) + room.size() * 34);
  sised::Sink sink = sised::Sink::buffer(out);
  sised::write_varint(sink, room.size());
  // The map iterates in key order, so entries come out in ascending id order, as
  // decode_room_parties requires.
  for (const auto& [id, key] : room) {
    sised::write_u16(sink, id);
    sink.write(key);
  }
  return out;
}

}  // namespace velto::executor
