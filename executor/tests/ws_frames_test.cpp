/*
 * Pins the relay's websocket wire format byte by byte. It covers relay and server-error frames,
 * their length varint, and the text of every decode failure. It also covers how RelayError renders
 * itself and its source, and the codec and fault checks for a room's party list. Small helpers
 * build the inputs as raw byte vectors, and 32-byte keys made of one repeated byte keep the
 * expected maps short. Frames made by the encoder are read back by the decoder, and each failing
 * input is also fed to read_relay_frame, which must report the same text wrapped as a
 * DeserializationError.
 */
#include "executor/relay/ws_frames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velto::executor {
namespace ws_frames_test {

using crypto::Bytes;

// Builds a byte vector from int literals, keeping the low 8 bits of each.
Bytes bytes(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes filled(std::size_t n, std::uint8_t value = 0xAB) { return Bytes(n, value); }

// A 32-byte key whose bytes are all b, so a single byte names a key in the expectations.
crypto::ByteArray<32> key(std::uint8_t b) {
  crypto::ByteArray<32> k;
  k.fill(b);
  return k;
}

// --------------------------------------------------------------------------
// Encoding

TEST(WsFramesEncode, RelayFrameLayout) {
  // A relay frame is the discriminant 0x01, the sender and receiver ids as little-endian 16-bit
  // values, a length varint and the payload. Sender 2 becomes 02 00, 0x1234 becomes 34 12, and
  // SERVER_RELAY_ID is written as FF FF.
  EXPECT_EQ(encode_relay_frame(2, 3, bytes({1, 2, 3})), bytes({0x01, 0x02, 0x00, 0x03, 0x00, 0x03, 0x01, 0x02, 0x03}));
  EXPECT_EQ(encode_relay_frame(0x1234, SERVER_RELAY_ID, {}), bytes({0x01, 0x34, 0x12, 0xFF, 0xFF, 0x00}));
}

TEST(WsFramesEncode, LengthVarintAndExactSize) {
  struct Case {
    std::size_t len;
    Bytes length_bytes;
  };
  // Lengths up to 251 take one byte. 252 to 255 take 0xFC plus one byte, and 256 to 65535 take
  // 0xFD plus two little-endian bytes.
  const std::vector<Case> cases = {
      {0, bytes({0x00})},
      {251, bytes({0xFB})},
      {252, bytes({0xFC, 0xFC})},
      {255, bytes({0xFC, 0xFF})},
      {256, bytes({0xFD, 0x00, 0x01})},
      {65535, bytes({0xFD, 0xFF, 0xFF})},
      {65536, bytes({0xFE, 0x00, 0x00, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const Bytes frame = encode_relay_frame(7, 9, filled(c.len));
    // The 5 is the discriminant plus the two 2-byte ids.
    ASSERT_EQ(frame.size(), 5 + c.length_bytes.size() + c.len);
    EXPECT_EQ(relay_frame_size(c.len), frame.size());
    // The encoder must reserve exactly the frame's size, which relay_frame_size also reports.
    EXPECT_EQ(frame.capacity(), frame.size()) << "the buffer is allocated at its exact size";
    EXPECT_EQ(Bytes(frame.begin() + 5, frame.begin() + 5 + static_cast<long>(c.length_bytes.size())), c.length_bytes);
    // And it reads back.
    auto decoded = read_relay_frame(frame);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->from, 7);
    EXPECT_EQ(decoded->to, 9);
    EXPECT_EQ(decoded->payload, filled(c.len));
  }
  // A 252-byte payload: 5 header bytes, 2 length bytes and 252 payload bytes give 259.
  EXPECT_EQ(encode_relay_frame(1, 2, filled(252)).size(), 259u);
}

TEST(WsFramesEncode, ErrorFrame) {
  // An error frame is the discriminant 0x00, a length varint and the text's bytes, here 2 bytes
  // for "ok".
  EXPECT_EQ(encode_ws_message(ServerErrorFrame{"ok"}), bytes({0x00, 0x02, 0x6F, 0x6B}));
}

// --------------------------------------------------------------------------
// Decoding

TEST(WsFramesDecode, Vectors) {
  // The length byte says 1, so only 0x41 is payload.
  auto relay = decode_ws_message(bytes({0x01, 0x02, 0x00, 0x03, 0x00, 0x01, 0x41, 0x42}));
  ASSERT_TRUE(relay.has_value());
  EXPECT_EQ(std::get<RelayFrame>(*relay), (RelayFrame{2, 3, bytes({0x41})})) << "the trailing byte is ignored";

  auto empty = decode_ws_message(bytes({0x01, 0x02, 0x00, 0x03, 0x00, 0x00}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(std::get<RelayFrame>(*empty).payload.empty());

  auto error = decode_ws_message(bytes({0x00, 0x02, 0x6F, 0x6B}));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(std::get<ServerErrorFrame>(*error).text, "ok");
}

TEST(WsFramesDecode, Failures) {
  struct Case {
    Bytes frame;
    std::string error;
  };
  // Zero ids are rejected, and so are lengths written in a longer form than they need: 0xFC 0x01
  // writes 1 in two bytes, and 0xFD 0x05 0x00 writes 5 in three. 0xFC 0xFC is a valid varint for
  // 252, but no message has that discriminant. A payload or text length beyond the buffer, or a
  // buffer cut inside the header, fails with Out of bounds.
  const std::vector<Case> cases = {
      {bytes({0x02}), "Invalid discriminant"},
      {bytes({0x05, 0x00, 0x00}), "Invalid discriminant"},
      {bytes({0xFC, 0xFC}), "Invalid discriminant"},
      {bytes({0xFC, 0x01}), "Invalid varint encoding"},
      {bytes({0xFD, 0x05, 0x00}), "Invalid varint encoding"},
      {bytes({}), "Out of bounds"},
      {bytes({0xFD, 0x01}), "Out of bounds"},
      {bytes({0x01, 0x02, 0x00, 0x03, 0x00}), "Out of bounds"},
      {bytes({0x01, 0x02, 0x00, 0x03}), "Out of bounds"},
      {bytes({0x01, 0x02, 0x00, 0x03, 0x00, 0x02, 0x41}), "Out of bounds"},
      {bytes({0x01, 0x00, 0x00, 0x03, 0x00, 0x00}), "Zero value in a NonZero type"},
      {bytes({0x01, 0x02, 0x00, 0x00, 0x00, 0x00}), "Zero value in a NonZero type"},
      {bytes({0x00, 0x02, 0xFF, 0xFE}), "Invalid utf8 string"},
      {bytes({0x00, 0x03, 0x6F}), "Out of bounds"},
      {bytes({0x00, 0xFC, 0x01}), "Invalid varint encoding"},
  };
  for (const auto& c : cases) {
    // The trace prints the frame's bytes, since the cases carry no names.
    SCOPED_TRACE(::testing::PrintToString(c.frame));
    auto decoded = decode_ws_message(c.frame);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().display(), c.error);

    // The frame reader reports it as a deserialization error.
    auto read = read_relay_frame(c.frame);
    ASSERT_FALSE(read.has_value());
    ASSERT_NE(read.error().get_if<RelayError::DeserializationError>(), nullptr);
    // read_relay_frame puts a prefix before the decoder's text, so the expected string is built
    // from the case's error.
    EXPECT_EQ(read.error().display(), "Failed deserializing `WebSocketMessage`: Sised deserialization failed: " + c.error);
  }
}

// --------------------------------------------------------------------------
// RelayError

// The websocket library's error as it renders itself, with a cause of its
// own: RelayError::WebSocketError must pass both through.
class LibraryCause final : public Error {
 public:
  std::string display() const override { return "inner cause"; }
  std::string debug() const override { return "Inner"; }
};
// source points at the error's own cause member, so the cause lives exactly as long as the error.
class LibraryError final : public Error {
 public:
  std::string display() const override { return "Connection closed normally"; }
  std::string debug() const override { return "ConnectionClosed"; }
  const Error* source() const noexcept override { return &cause; }
  LibraryCause cause;
};

TEST(RelayErrorText, DisplayDebugAndSource) {
  // An Error frame as the reader yields it.
  auto from_frame = read_relay_frame(bytes({0x00, 0x02, 0x6F, 0x6B}));
  // Reading an error frame fails, and that failure is the ServerError used in the first case
  // below.
  ASSERT_FALSE(from_frame.has_value());
  struct Case {
    std::string name;
    RelayError error;
    std::string display;
    std::string debug;
    std::optional<std::string> source;  // the source's display, if any
  };
  // A ServerError has no source, and both its display and debug forms carry the escaped text. A
  // decode failure exposes the Sised error as its source. A WebSocketError passes on the library
  // error's own source, not the library error itself.
  const std::vector<Case> cases = {
      {"server error frame", from_frame.error(), "Received an error message from the server: ok",
       "ServerError(\"ok\")", std::nullopt},
      // An empty text leaves the prefix alone.
      {"empty server text", RelayError(RelayError::ServerError{""}), "Received an error message from the server: ",
       "ServerError(\"\")", std::nullopt},
      // The relay's text is escaped in both forms (a control character as
      // \xNN, a backslash doubled); the debug form also quotes it.
      {"escaped server text", RelayError(RelayError::ServerError{"say \"no\"\\\n\x01"}),
       "Received an error message from the server: say \"no\"\\\\\\x0a\\x01",
       "ServerError(\"say \\\"no\\\"\\\\\\x0a\\x01\")", std::nullopt},
      // A long text shows its first 256 bytes and says it was cut.
      {"long server text", RelayError(RelayError::ServerError{std::string(300, 'a')}),
       "Received an error message from the server: " + std::string(256, 'a') + "... (cut, 300 bytes in all)",
       "ServerError(\"" + std::string(256, 'a') + "... (cut, 300 bytes in all)\")", std::nullopt},
      // No closing back-tick.
      {"undecodable frame", RelayError::from_decode_error(sised::SisedError::custom("Invalid discriminant")),
       "Failed deserializing `WebSocketMessage`: Sised deserialization failed: Invalid discriminant",
       "DeserializationError(Sised(Custom(\"Invalid discriminant\")))",
       "Sised deserialization failed: Invalid discriminant"},
      // Transparent: the library's text, and the library error's own source.
      {"websocket library", RelayError(RelayError::WebSocketError{box_error<LibraryError>()}),
       "Connection closed normally", "WebSocketError(Error(ConnectionClosed))", "inner cause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    const Error* source = c.error.source();
    // A source must be present exactly when the case expects one.
    ASSERT_EQ(source != nullptr, c.source.has_value());
    if (source) {
      EXPECT_EQ(source->display(), *c.source);
    }
  }
}

// --------------------------------------------------------------------------
// RoomParties

Bytes entry(std::uint16_t id, std::uint8_t key_byte) {
  // An entry is the id as two little-endian bytes followed by its 32 key bytes, 34 bytes in all.
  Bytes out = {static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint8_t>(id >> 8)};
  const auto k = key(key_byte);
  out.insert(out.end(), k.begin(), k.end());
  return out;
}

// The count bytes come first and are passed raw, so a case can write a malformed count.
Bytes parties(Bytes count, std::vector<Bytes> entries) {
  Bytes out = std::move(count);
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

TEST(RoomPartiesDecode, Accepted) {
  auto empty = decode_room_parties_payload(bytes({0x00}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto three = decode_room_parties_payload(parties(bytes({3}), {entry(1, 0x11), entry(2, 0x22), entry(7, 0x77)}));
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(*three, (RoomMap{{1, key(0x11)}, {2, key(0x22)}, {7, key(0x77)}}));

  // An equal id is accepted; the later key wins.
  auto repeated = decode_room_parties_payload(parties(bytes({3}), {entry(3, 0x01), entry(3, 0x02), entry(5, 0x05)}));
  ASSERT_TRUE(repeated.has_value());
  // Equal ids pass the sort check, which refuses only a decrease, and they collapse into one map
  // entry.
  EXPECT_EQ(*repeated, (RoomMap{{3, key(0x02)}, {5, key(0x05)}}));

  // Bytes after the last entry are ignored.
  Bytes trailing = parties(bytes({1}), {entry(65535, 0x09)});
  trailing.push_back(0xEE);
  auto t = decode_room_parties_payload(trailing);
  ASSERT_TRUE(t.has_value());
  // 65535, the largest 16-bit id, is accepted.
  EXPECT_EQ(*t, (RoomMap{{65535, key(0x09)}}));
}

TEST(RoomPartiesDecode, Failures) {
  struct Case {
    const char* name;
    Bytes payload;
    std::string error;
  };
  // Count 1 and id 1, then only 31 key bytes.
  Bytes short_key = parties(bytes({1}), {});
  short_key.insert(short_key.end(), {0x01, 0x00});
  short_key.insert(short_key.end(), 31, 0x44);
  // A count of 2 with one entry, an id with no key, a 31-byte key and a huge count all run out of
  // data. Ids 5 then 3 are refused as unsorted, and id 0 as a zero NonZero value.
  const std::vector<Case> cases = {
      {"empty payload", bytes({}), "Out of bounds"},
      {"marker without its bytes", bytes({0xFD, 0x01}), "Out of bounds"},
      {"count not in shortest form", bytes({0xFC, 0x02}), "Invalid varint encoding"},
      {"count 2 with one entry", parties(bytes({2}), {entry(1, 0x11)}), "Out of bounds"},
      {"id without key", parties(bytes({1}), {bytes({0x01, 0x00})}), "Out of bounds"},
      {"key one byte short", short_key, "Out of bounds"},
      {"decreasing ids", parties(bytes({2}), {entry(5, 0x05), entry(3, 0x03)}), "Collection is not sorted"},
      {"id zero", parties(bytes({1}), {entry(0, 0x01)}), "Zero value in a NonZero type"},
      {"huge count, little data", parties(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {entry(1, 0x01)}), "Out of bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_room_parties_payload(c.payload);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().display(), c.error);
  }
}

// The entries as sent, and the lists that cannot describe a room.
TEST(RoomPartiesDecode, EntriesAsSentAndTheirFaults) {
  // Unlike decode_room_parties_payload, this keeps every entry in order, including the repeated id
  // 3 with both of its keys.
  auto entries = decode_party_list_entries(parties(bytes({3}), {entry(3, 0x01), entry(3, 0x02), entry(5, 0x05)}));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (std::vector<PartyListEntry>{{3, key(0x01)}, {3, key(0x02)}, {5, key(0x05)}}));
  // The decoder's own errors are the same as decode_room_parties'.
  auto unsorted = decode_party_list_entries(parties(bytes({2}), {entry(5, 0x05), entry(3, 0x03)}));
  ASSERT_FALSE(unsorted.has_value());
  EXPECT_EQ(unsorted.error().display(), "Collection is not sorted");

  struct Case {
    const char* name;
    std::vector<PartyListEntry> list;
    std::optional<std::string> fault;
  };
  // party_list_fault refuses a repeated id even when its key repeats too. It also refuses a key
  // held under two ids, naming both of them. An empty list has no fault.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"sound", {{1, key(1)}, {2, key(2)}, {9, key(3)}}, std::nullopt},
      {"repeated id, same key", {{4, key(1)}, {4, key(1)}}, "Invalid party list: repeated relay id 4"},
      {"repeated id, other key", {{1, key(1)}, {4, key(2)}, {4, key(3)}}, "Invalid party list: repeated relay id 4"},
      {"repeated key, apart", {{1, key(7)}, {2, key(2)}, {5, key(7)}},
       "Invalid party list: relay ids 1 and 5 hold the same key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(party_list_fault(c.list), c.fault);
  }
}

TEST(RoomPartiesDecode, OwnEntryFaults) {
  // own_entry_fault looks the own key up by value. If the key is absent it reports the key as
  // missing; if the key is found under another id it names that id, whether or not the own id is
  // in the room.
  const RoomMap room = {{1, key(1)}, {2, key(2)}};
  EXPECT_EQ(own_entry_fault(room, 2, key(2)), std::nullopt);
  EXPECT_EQ(own_entry_fault(room, 2, key(9)), "Invalid party list: the own key is missing");
  EXPECT_EQ(own_entry_fault({}, 1, key(1)), "Invalid party list: the own key is missing");
  EXPECT_EQ(own_entry_fault(room, 2, key(1)), "Invalid party list: the own key is under relay id 1, not 2");
  EXPECT_EQ(own_entry_fault(room, 3, key(1)), "Invalid party list: the own key is under relay id 1, not 3");
}

TEST(RoomPartiesDecode, RoundTripsTheEncoder) {
  const RoomMap room = {{1, key(0x01)}, {2, key(0xFE)}, {300, key(0x30)}};
  const Bytes payload = encode_room_parties(room);
  // One count byte plus three 34-byte entries gives 103 bytes; id 300 takes two bytes like the
  // others.
  EXPECT_EQ(payload.size(), 1 + 3 * 34u);
  EXPECT_EQ(payload, parties(bytes({3}), {entry(1, 0x01), entry(2, 0xFE), entry(300, 0x30)}));
  auto back = decode_room_parties_payload(payload);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, room);
}

}  // namespace ws_frames_test
}  // namespace velto::executor
