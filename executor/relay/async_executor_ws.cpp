/*
 * Runs one party's session over the relay, from reading the room's party list to a working
 * transport between PartyIds. A join builds the address, connects with retry, waits for the room
 * and adds n and t to the session hasher. The resulting JoinedRoom then goes either to
 * open_relay_transport or to build_encrypted_executor. Both check the room's keys against the
 * session's keys and build the peer tables that translate relay ids into PartyIds through the
 * shared transport public keys. On the refusal paths that close the connection, the relay sees a
 * clean end and the caller receives the original fault, not the close's outcome.
 */
#include "velto-mpc-infra/async/asio.hpp"

#include "executor/relay/async_executor_ws.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "sised/decoder.hpp"
#include "velto-mpc-infra/uc_tag.hpp"

namespace velto::executor {

namespace asio = boost::asio;

// ---------------------------------------------------------------------------
// Room wait

namespace {

// A party list that cannot be a room ends the session at once: the relay
// sees the connection end cleanly (the close bounded by the connection's
// duration), and the failure is the bad list's DeserializeFailed.
asio::awaitable<std::unexpected<WsRoomError>> refuse_party_list(RelayConnection& connection, std::string fault) {
  (void)co_await connection.close();
  // The close's own result is dropped, so the caller always gets DeserializeFailed carrying the
  // list's fault text.
  WsRoomError::DeserializeFailed e{sised::SisedError::custom(fault)};
  co_return std::unexpected(WsRoomError(std::move(e)));
}

}  // namespace

asio::awaitable<std::expected<RoomParties, WsRoomError>> read_room_parties(RelayConnection& connection,
                                                                         async::Duration per_message) {
  // For a room wait the connection was created with timings.room_wait, so this first receive may
  // wait that long for the list.
  auto item = co_await connection.timed_receive();
  if (!item) {
    WsRoomError::OperationTimedOut e{std::move(item.error())};
    co_return std::unexpected(WsRoomError(std::move(e)));
  }
  if (std::holds_alternative<EndOfStream>(*item)) co_return std::unexpected(WsRoomError(WsRoomError::SocketClosed{}));
  if (auto* error = std::get_if<RelayError>(&*item)) {
    WsRoomError::WebsocketError e{box_error<RelayError>(std::move(*error))};
    co_return std::unexpected(WsRoomError(std::move(e)));
  }
  RelayFrame& frame = std::get<RelayFrame>(*item);
  // Only the relay server's id may send the list. A frame from any other sender is reported as
  // ReceivedMessageFromSelf, as that variant stands.
  if (frame.from != SERVER_RELAY_ID) co_return std::unexpected(WsRoomError(WsRoomError::ReceivedMessageFromSelf{}));
  auto entries = decode_party_list_entries(frame.payload);
  if (!entries) {
    WsRoomError::DeserializeFailed e{std::move(entries.error())};
    co_return std::unexpected(WsRoomError(std::move(e)));
  }
  // The duration is switched before the fault check, so both the refusal's close and every later
  // receive are bounded by per_message rather than room_wait.
  connection.set_duration(per_message);
  if (auto fault = party_list_fault(*entries)) co_return co_await refuse_party_list(connection, std::move(*fault));
  // The list is addressed to this party, so the frame's recipient is this party's relay id.
  // emplace keeps the first entry for a relay id.
  RoomParties out{frame.to, {}};
  for (const PartyListEntry& e : *entries) out.room.emplace(e.id, e.key);
  co_return out;
}

namespace {

std::map<PartyId, noise::PublicKey> session_map(const EncryptedChannelSetup& setup) {
  const auto& ids = setup.party_ids();
  const auto& keys = setup.keys();
  // ids[i] belongs to keys[i], so different lengths would pair ids with the wrong keys, and the
  // code panics instead.
  if (ids.size() != keys.size()) panic("assertion `left == right` failed: party ids and keys differ in length");
  std::map<PartyId, noise::PublicKey> out;
  for (std::size_t i = 0; i < ids.size(); ++i) out.emplace(ids[i], keys[i]);
  return out;
}

// Each value is written little-endian: n = 3 and t = 2 feed 03 00, then 02 00. Every party must
// append the same n and t in this order, or their hashers differ, and so do the channels derived
// from them.
void append_n_t(EncryptedChannelSetup& setup, std::uint16_t n, std::uint16_t t) {
  const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(n & 0xff), static_cast<std::uint8_t>(n >> 8),
                                             static_cast<std::uint8_t>(t & 0xff), static_cast<std::uint8_t>(t >> 8)};
  setup.session_hasher().update(crypto::ByteSpan(bytes.data(), 2));
  setup.session_hasher().update(crypto::ByteSpan(bytes.data() + 2, 2));
}

}  // namespace

asio::awaitable<std::expected<std::pair<JoinedRoom, std::map<PartyId, noise::PublicKey>>, WsRoomError>>
await_room_keygen_type(std::unique_ptr<WebSocket> ws, std::span<const noise::PublicKey> expected,
                       const noise::NoiseKeyPair& own, const RelayTimings& timings) {
  std::vector<noise::PublicKey> keys(expected.begin(), expected.end());
  // The own key is added, so this party is numbered in the session even when the keygen ids leave
  // it out.
  keys.push_back(own.public_key());
  auto connection = std::make_unique<RelayConnection>(std::move(ws), timings.room_wait);
  auto parties = co_await read_room_parties(*connection, timings.per_message);
  if (!parties) co_return std::unexpected(std::move(parties.error()));
  // The own entry is checked against the recipient id only after the list itself has been
  // accepted.
  if (auto fault = own_entry_fault(parties->room, parties->own_relay_id, own.public_key().bytes()))
    co_return co_await refuse_party_list(*connection, std::move(*fault));
  EncryptedChannelSetup setup = encrypted_channels_setup(keys);
  // The map is taken before setup is moved into the JoinedRoom.
  auto map = session_map(setup);
  JoinedRoom joined{std::move(connection), parties->own_relay_id, std::move(parties->room), own, std::move(setup)};
  co_return std::pair(std::move(joined), std::move(map));
}

asio::awaitable<std::expected<JoinedRoom, WsRoomError>> await_room_sign_type(
    std::unique_ptr<WebSocket> ws, const std::map<PartyId, noise::PublicKey>& parties,
    const noise::NoiseKeyPair& own, const RelayTimings& timings) {
  auto connection = std::make_unique<RelayConnection>(std::move(ws), timings.room_wait);
  auto read = co_await read_room_parties(*connection, timings.per_message);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (auto fault = own_entry_fault(read->room, read->own_relay_id, own.public_key().bytes()))
    co_return co_await refuse_party_list(*connection, std::move(*fault));
  // Parties absent from the room are dropped without renumbering. With parties {1:A, 2:B, 3:C} and
  // a room holding A and C, the session is {1:A, 3:C}.
  std::set<crypto::ByteArray<32>> present;
  for (const auto& [id, key] : read->room) present.insert(key);
  std::map<PartyId, noise::PublicKey> restricted;
  for (const auto& [id, key] : parties)
    if (present.contains(key.bytes())) restricted.emplace(id, key);
  EncryptedChannelSetup setup = encrypted_channels_setup_2(restricted);
  JoinedRoom joined{std::move(connection), read->own_relay_id, std::move(read->room), own, std::move(setup)};
  co_return joined;
}

// ---------------------------------------------------------------------------
// Join

ExecutorFailure room_error_to_failure(WsRoomError error) {
  // The decryption check comes first, so a failed handshake message does not end up in the Plugin
  // kind.
  if (error.is_decryption_failure()) return ExecutorFailure(ExecutorErrorKind(ExecutorErrorKind::DecryptionError{}));
  ExecutorErrorKind::Plugin plugin{box_error<WsRoomError>(std::move(error))};
  return ExecutorFailure(ExecutorErrorKind(std::move(plugin)));
}

namespace {

// The join address, or the failed connection of an authority the address
// cannot hold (the host check does not read the port's digits, so "relay:abc"
// arrives here). Such an address never connects, so it is not retried.
std::expected<server_tools::Uri, ExecutorFailure> join_address(const JoinRequest& request,
                                                               const noise::NoiseKeyPair& own) {
  server_tools::JoinRoomQuery query;
  query.op = request.op;
  query.t = request.t;
  query.n = request.n;
  auto address = server_tools::try_join_room_uri(request.host, request.room, own.public_key().bytes(), std::move(query));
  if (!address) {
    // try_join_room_uri gives no reason, so the text names the authority that it could not take.
    WebSocketClientError error("URL error: invalid authority `" + request.host.authority + "`");
    WsRoomError::WebsocketError e{box_error<WebSocketClientError>(std::move(error))};
    return std::unexpected(room_error_to_failure(WsRoomError(std::move(e))));
  }
  return std::move(*address);
}

}  // namespace

asio::awaitable<std::expected<std::pair<JoinedRoom, std::map<PartyId, noise::PublicKey>>, ExecutorFailure>>
join_room_keygen_type(JoinRequest request, noise::NoiseKeyPair own, std::vector<noise::PublicKey> keygen_ids) {
  auto address = join_address(request, own);
  if (!address) co_return std::unexpected(std::move(address.error()));
  auto ws = co_await connect_with_retry(*address, request.timings);
  if (!ws) co_return std::unexpected(room_error_to_failure(std::move(ws.error())));
  auto waited = co_await await_room_keygen_type(std::move(*ws), keygen_ids, own, request.timings);
  if (!waited) co_return std::unexpected(room_error_to_failure(std::move(waited.error())));
  // The setup's ids are the distinct keys, the own one included. With n = 3, keygen ids {A, C} and
  // own key C, count is 2, which gives InvalidNumberOfParties {3, 2}.
  const std::size_t count = waited->first.setup.party_ids().size();
  if (count != request.n) {
    ExecutorErrorKind::InvalidNumberOfParties kind{request.n, count};
    co_return std::unexpected(ExecutorFailure(ExecutorErrorKind(std::move(kind))));
  }
  // n and t reach the hasher only after the count matches.
  append_n_t(waited->first.setup, request.n, request.t);
  co_return std::move(*waited);
}

asio::awaitable<std::expected<JoinedRoom, ExecutorFailure>> join_room_sign_type(
    JoinRequest request, noise::NoiseKeyPair own, std::map<PartyId, noise::PublicKey> parties) {
  auto address = join_address(request, own);
  if (!address) co_return std::unexpected(std::move(address.error()));
  auto ws = co_await connect_with_retry(*address, request.timings);
  if (!ws) co_return std::unexpected(room_error_to_failure(std::move(ws.error())));
  auto waited = co_await await_room_sign_type(std::move(*ws), parties, own, request.timings);
  if (!waited) co_return std::unexpected(room_error_to_failure(std::move(waited.error())));
  // The requested n and t are appended, not the size of the restricted set, so every signer hashes
  // the same values whichever parties are present.
  append_n_t(waited->setup, request.n, request.t);
  co_return std::move(*waited);
}

// ---------------------------------------------------------------------------
// The relay link

PeerTables index_peers_by_party_id(const RoomMap& room, RelayId own_relay_id, std::span<const PartyId> ids,
                                   std::span<const noise::PublicKey> keys) {
  if (ids.size() != keys.size()) panic("assertion `left == right` failed: party ids and keys differ in length");
  PeerTables out;
  for (const auto& [relay_id, key] : room) {
    // The own connection is skipped, so this party's PartyId has no relay id, and a send addressed
    // to it fails with UnknownParty.
    if (relay_id == own_relay_id) continue;
    auto it = std::find_if(keys.begin(), keys.end(), [&](const noise::PublicKey& k) { return k.bytes() == key; });
    if (it == keys.end()) panic("Can't fail, pubkeys and identifiers are the same");
    // ids and keys are parallel, so a key's position gives its PartyId.
    const PartyId party = ids[static_cast<std::size_t>(it - keys.begin())];
    out.relay_to_party.emplace(relay_id, party);
    out.party_to_relay.emplace(party, relay_id);
  }
  return out;
}

std::expected<void, WsRoomError> check_room_keys(const RoomMap& room, std::span<const noise::PublicKey> expected) {
  const auto mismatch = [] { return std::unexpected(WsRoomError(WsRoomError::PublicKeyMismatch{})); };
  // Equal size, each key found in `expected` and none repeated together mean the room's key set
  // equals the expected set.
  if (room.size() != expected.size()) return mismatch();
  std::set<crypto::ByteArray<32>> seen;
  for (const auto& [relay_id, key] : room) {
    // The binary search is correct only when `expected` is sorted ascending by key bytes.
    const auto it = std::lower_bound(expected.begin(), expected.end(), key,
                                     [](const noise::PublicKey& a, const crypto::ByteArray<32>& b) { return a.bytes() < b; });
    const bool known = it != expected.end() && it->bytes() == key;
    if (!known || !seen.insert(key).second) return mismatch();
  }
  return {};
}

RelayTransport::RelayTransport(std::unique_ptr<RelayConnection> connection, RelayId own_relay_id,
                               PartyId own_party_id, PeerTables tables)
    : connection_(std::move(connection)),
      own_relay_id_(own_relay_id),
      own_party_id_(own_party_id),
      tables_(std::move(tables)) {}

asio::awaitable<std::expected<ReceivedPlaintext, WsClientError>> RelayTransport::receive_ws_message() {
  auto item = co_await connection_->timed_receive();
  if (!item) co_return std::unexpected(WsClientError::operation_timed_out(item.error().waited()));
  if (std::holds_alternative<EndOfStream>(*item)) co_return std::unexpected(WsClientError::socket_closed());
  if (auto* error = std::get_if<RelayError>(&*item)) co_return std::unexpected(WsClientError::websocket(std::move(*error)));
  RelayFrame& frame = std::get<RelayFrame>(*item);
  auto it = tables_.relay_to_party.find(frame.from);
  // The relay server, this party's own relay id and strangers all have no entry here, so a frame
  // from any of them is UnknownClient.
  if (it == tables_.relay_to_party.end()) co_return std::unexpected(WsClientError::unknown_client(frame.from));
  ReceivedPlaintext out{std::move(frame.payload), it->second};
  co_return out;
}

asio::awaitable<std::expected<void, WsClientError>> RelayTransport::send_ws_message(crypto::Bytes payload,
                                                                                   PartyId to) {
  auto it = tables_.party_to_relay.find(to);
  // The check comes before any framing, so nothing is written for an unknown party.
  if (it == tables_.party_to_relay.end()) co_return std::unexpected(WsClientError::unknown_party(to));
  const crypto::Bytes frame = encode_relay_frame(own_relay_id_, it->second, payload);
  payload.clear();
  co_return co_await connection_->send_message(frame);
}

asio::awaitable<std::expected<void, WsClientError>> RelayTransport::close_relay_connection() {
  co_return co_await connection_->close();
}

asio::awaitable<std::expected<ReceivedPlaintext, BoxedError>> RelayTransport::receive_next() {
  auto received = co_await receive_ws_message();
  // Errors are boxed for the Communicator interface. The specific WsClientError stays available
  // through receive_ws_message.
  if (!received) co_return std::unexpected(box_error<WsClientError>(std::move(received.error())));
  co_return std::move(*received);
}

asio::awaitable<std::expected<void, BoxedError>> RelayTransport::send(crypto::Bytes payload, PartyId to) {
  auto sent = co_await send_ws_message(std::move(payload), to);
  if (!sent) co_return std::unexpected(box_error<WsClientError>(std::move(sent.error())));
  co_return std::expected<void, BoxedError>();
}

// The close's result is discarded because the Communicator's close reports nothing.
asio::awaitable<void> RelayTransport::close() { (void)co_await close_relay_connection(); }

namespace {

// This is a linear search by public key. nullopt means the own key is not among the session's
// keys.
std::optional<PartyId> own_party_id(const EncryptedChannelSetup& setup, const noise::NoiseKeyPair& own) {
  const auto& keys = setup.keys();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == own.public_key()) return setup.party_ids()[i];
  return std::nullopt;
}

}  // namespace

std::expected<std::shared_ptr<RelayTransport>, WsRoomError> open_relay_transport(JoinedRoom room) {
  // The key-set check runs first, so the tables below never hit their panic.
  auto checked = check_room_keys(room.room, room.setup.keys());
  if (!checked) return std::unexpected(std::move(checked.error()));
  const auto own = own_party_id(room.setup, room.static_keys);
  // The room holds exactly the session's keys, the own connection among them.
  if (!own) return std::unexpected(WsRoomError(WsRoomError::PublicKeyMismatch{}));
  auto tables = index_peers_by_party_id(room.room, room.own_relay_id, room.setup.party_ids(), room.setup.keys());
  return std::make_shared<RelayTransport>(std::move(room.connection), room.own_relay_id, *own, std::move(tables));
}

// ---------------------------------------------------------------------------
// Encrypted executor

asio::awaitable<std::expected<std::pair<ExecutorBuilder, ProtocolExecutor>, WsRoomError>> build_encrypted_executor(
    JoinedRoom room) {
  // Here the connection is closed before returning, and nothing else has been sent on it.
  auto checked = check_room_keys(room.room, room.setup.keys());
  if (!checked) {
    (void)co_await room.connection->close();
    co_return std::unexpected(std::move(checked.error()));
  }
  auto tables = index_peers_by_party_id(room.room, room.own_relay_id, room.setup.party_ids(), room.setup.keys());
  // This consumes the setup, whose hasher must already hold everything the operation appended.
  auto channels = encrypted_channels_build(std::move(room.setup), room.static_keys);
  if (!channels) co_return std::unexpected(WsRoomError(WsRoomError::PublicKeyMismatch{}));
  // The ids are copied now because the channels are moved into the link below.
  const std::vector<PartyId> all_ids = channels->party_ids();
  auto relay =
      std::make_shared<RelayTransport>(std::move(room.connection), room.own_relay_id, channels->my_id(), std::move(tables));
  // All pairwise handshakes happen here over the plain relay link. Any failure is reported as
  // HandShakeFailed.
  auto link = co_await open_encrypted_link(relay, std::move(*channels));
  if (!link) {
    // The relay sees the connection end cleanly (bounded by its deadline).
    co_await relay->close();
    WsRoomError::HandShakeFailed e{std::move(link.error())};
    co_return std::unexpected(WsRoomError(std::move(e)));
  }
  ExecutorBuilder builder(std::move(*link), kRelayExecutorLimits);
  auto root = build_executor(builder, root_uc_tag(), all_ids);
  // The builder is fresh, so the root is built exactly once here, and a refusal would break that
  // invariant.
  if (!root) panic("We only call `build_executor` once");
  co_return std::pair<ExecutorBuilder, ProtocolExecutor>(std::move(builder), std::move(*root));
}

}  // namespace velto::executor
