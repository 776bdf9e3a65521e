// The relay server against plain Beast clients and the SDK's own relay
// code (room creation, join address, frame codec), all on loopback.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"  // Asio false positives
#endif

#include "tools/relay/server/relay_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "executor/relay/ws_frames.hpp"
#include "server-tools/create_room.hpp"
#include "server-tools/relay_uri.hpp"
#include "server-tools/testing/test_pki.hpp"
#include "server-tools/tls.hpp"

namespace velto::relay {
namespace relay_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Copies byte for byte in both directions, with no text encoding; WsClient sends and receives
// std::string while the SDK codec works on crypto::Bytes.
std::string bytes_to_string(const crypto::Bytes& b) { return std::string(b.begin(), b.end()); }
crypto::Bytes string_to_bytes(const std::string& s) { return crypto::Bytes(s.begin(), s.end()); }

// Builds a 32-byte key with every byte set to b; for example, key_of(0x11) is 32 bytes of 0x11.
// The tests tell members apart by this one byte.
crypto::ByteArray<32> key_of(std::uint8_t b) {
  crypto::ByteArray<32> k;
  k.fill(b);
  return k;
}

// A websocket client of the relay: Beast over TLS, trusting what the SDK
// trusts (the compiled-in roots and, in this test binary, the test CA).
class WsClient {
 public:
  // Members are initialised in declaration order (ioc_, ctx_, ws_), so ws_ is built from an
  // existing context. Trust is set on the native handle here, before any handshake can use it.
  WsClient() : ctx_(ssl::context::tls_client), ws_(ioc_, ctx_) {
    server_tools::configure_tls_client(ctx_.native_handle());
  }

  // Connects and asks to upgrade; the reply's status (101 when joined).
  unsigned join(std::uint16_t port, const std::string& target) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. The peer host is set on the TLS layer before that layer's handshake below.
    EXPECT_TRUE(server_tools::set_tls_peer_host(ws_.next_layer().native_handle(), "127.0.0.1"));
    ws_.next_layer().handshake(ssl::stream_base::client);
    websocket::response_type res;
    beast::error_code ec;
    // The overload taking an error_code does not throw when the upgrade is refused, and res still
    // carries the server's status (404, 409, …), which join returns.
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
    // Caps incoming messages at 4 * 1024 * 1024 = 4194304 bytes, well above the 300000-byte
    // payload in the room test.
    ws_.read_message_max(4 * 1024 * 1024);
    return res.result_int();
  }

  // The binary flag applies to this write; sending with binary = false is how the tests produce
  // the text message the relay rejects.
  void send(const std::string& bytes, bool binary = true) {
    ws_.binary(binary);
    ws_.write(asio::buffer(bytes));
  }

  struct Message {
    bool binary;
    std::string data;
  };

  // The next message, or nothing when the connection failed or nothing came
  // within the limit (last_error tells which).
  std::optional<Message> read(std::chrono::milliseconds limit = 10s) {
    beast::flat_buffer buffer;
    bool done = false;
    last_error_ = {};
    // The handler captures locals by reference; both paths below keep running ioc_ until the
    // handler has run, so it finishes before this function returns.
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      done = true;
      last_error_ = ec;
    });
    // run_for and run leave the context stopped when they run out of work, so restart is needed
    // before each run.
    ioc_.restart();
    // Returns as soon as the read's handler has run (no work is left) or once the limit has
    // passed.
    ioc_.run_for(limit);
    if (!done) {
      // Cancelling makes the pending read complete with an aborted error, and run() drains it.
      // last_error_ is then overwritten with timed_out, so callers can tell a timeout from a
      // refused connection.
      beast::get_lowest_layer(ws_).cancel();
      ioc_.restart();
      ioc_.run();
      last_error_ = asio::error::timed_out;
      return std::nullopt;
    }
    if (last_error_) return std::nullopt;
    return Message{ws_.got_binary(), beast::buffers_to_string(buffer.data())};
  }

  // The next message as a relay frame.
  executor::RelayFrame read_frame() {
    // Failures are recorded with EXPECT and a default RelayFrame is returned, so the test goes on
    // and reports later mismatches as well.
    auto m = read();
    EXPECT_TRUE(m.has_value()) << last_error_.message();
    if (!m) return {};
    EXPECT_TRUE(m->binary);
    auto frame = executor::read_relay_frame(string_to_bytes(m->data));
    EXPECT_TRUE(frame.has_value()) << frame.error().display();
    return frame.value_or(executor::RelayFrame{});
  }

  // The next message as the relay's error text.
  std::string read_error() {
    auto m = read();
    EXPECT_TRUE(m.has_value()) << last_error_.message();
    if (!m) return {};
    auto frame = executor::read_relay_frame(string_to_bytes(m->data));
    // The relay's error message does not decode as a relay frame: read_relay_frame reports it as a
    // RelayError whose ServerError alternative holds the text.
    EXPECT_FALSE(frame.has_value());
    if (frame) return {};
    // get_if yields nullptr when the decode failed for any other reason, such as a malformed
    // frame.
    const auto* server = frame.error().get_if<executor::RelayError::ServerError>();
    EXPECT_NE(server, nullptr) << frame.error().display();
    return server ? server->text : std::string();
  }

  void close() {
    beast::error_code ec;
    // The error_code overload keeps close from throwing on a connection that is already broken or
    // refused.
    ws_.close(websocket::close_code::normal, ec);
  }

  const beast::error_code& last_error() const { return last_error_; }

 private:
  // Destruction runs in reverse order (ws_, ctx_, ioc_), so the stream goes before the context and
  // the io_context it uses.
  asio::io_context ioc_;
  ssl::context ctx_;
  websocket::stream<beast::ssl_stream<tcp::socket>> ws_;
  beast::error_code last_error_;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& pki = server_tools::testing::test_pki();
    // Port 0 lets the system choose a free port; relay_->port() reports it afterwards. "relay-key"
    // is the key new_room passes to create_room, and CreateRoomEndpoint shows it accepted as
    // "Bearer relay-key".
    relay_ = std::make_unique<RelayServer>(RelayConfig{"127.0.0.1", 0, pki.trusted.cert_file, pki.trusted.key_file,
                                                       std::string("relay-key")});
    auto started = relay_->start();
    // An ASSERT failure in SetUp ends the test before its body runs.
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  server_tools::HostAuthority host() const {
    return server_tools::HostAuthority::with_tls("127.0.0.1:" + std::to_string(relay_->port()));
  }

  // A room through the SDK's own room creation.
  server_tools::RoomUuid new_room(std::uint16_t n) {
    asio::io_context ioc;
    // use_future lets the result come out of the coroutine; ioc.run() returns only after the
    // coroutine ends, so f.get() below never waits and rethrows anything the coroutine threw.
    auto f = asio::co_spawn(ioc, server_tools::create_room(host(), n, "relay-key"), asio::use_future);
    ioc.run();
    auto id = f.get();
    EXPECT_TRUE(id.has_value()) << id.error().display();
    // A default RoomUuid after a recorded failure lets the test continue; joins to that room then
    // fail visibly.
    return id.value_or(server_tools::RoomUuid{});
  }

  // The join address's path and query, as the SDK builds it.
  static std::string join_target(const server_tools::RoomUuid& room, const crypto::ByteArray<32>& key,
                                 std::uint16_t n = 3) {
    // Only path_and_query is used, so the "relay" authority never reaches the server; the room and
    // key go into the path the relay parses.
    return server_tools::join_room_uri(server_tools::HostAuthority::with_tls("relay"), room, key,
                                       {"ecdsa_keygen", "ec", 2, n})
        .path_and_query;
  }

  // n clients in one room, each having read the party list; returns their
  // relay ids in order.
  std::vector<std::unique_ptr<WsClient>> fill_room(const server_tools::RoomUuid& room, std::size_t n,
                                                   std::vector<executor::RelayId>& ids) {
    // All n clients join before any of them reads. This matches the other tests, where a member's
    // first message is the party list.
    std::vector<std::unique_ptr<WsClient>> clients;
    for (std::size_t i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<WsClient>());
      EXPECT_EQ(clients.back()->join(relay_->port(), join_target(room, key_of(static_cast<std::uint8_t>(0x10 + i)),
                                                                   static_cast<std::uint16_t>(n))),
                101u);
    }
    ids.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const auto list = clients[i]->read_frame();
      // The list is addressed to the member itself, so list.to is that member's relay id.
      EXPECT_EQ(list.from, executor::SERVER_RELAY_ID);
      ids.push_back(list.to);
    }
    return clients;
  }

  std::unique_ptr<RelayServer> relay_;
};

// Runs the room test once per room size given to INSTANTIATE_TEST_SUITE_P.
class RelayRoomTest : public RelayTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RelayRoomTest, PartiesReceiveThePartyListAndExchangeFramesByRecipient) {
  const std::size_t n = GetParam();
  const auto room = new_room(static_cast<std::uint16_t>(n));
  std::vector<std::unique_ptr<WsClient>> clients;
  for (std::size_t i = 0; i < n; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    ASSERT_EQ(clients.back()->join(relay_->port(), join_target(room, key_of(static_cast<std::uint8_t>(0x10 + i)),
                                                                 static_cast<std::uint16_t>(n))),
              101u);
  }
  // Every member's first message: the party list, from the relay, to itself.
  executor::RoomMap expected_room;
  // Relay ids count from 1 in joining order; for n = 3, the expected map is {1: key_of(0x10), 2:
  // key_of(0x11), 3: key_of(0x12)}.
  for (std::size_t i = 0; i < n; ++i)
    expected_room[static_cast<executor::RelayId>(i + 1)] = key_of(static_cast<std::uint8_t>(0x10 + i));
  std::vector<executor::RelayId> ids;
  for (std::size_t i = 0; i < n; ++i) {
    const auto list = clients[i]->read_frame();
    EXPECT_EQ(list.from, executor::SERVER_RELAY_ID);
    EXPECT_EQ(list.to, i + 1) << "ids follow the order of joining";
    auto parties = executor::decode_room_parties_payload(list.payload);
    ASSERT_TRUE(parties.has_value()) << parties.error().display();
    EXPECT_EQ(*parties, expected_room);
    ids.push_back(list.to);
  }

  // Everybody sends one frame to everybody else; the payload names sender
  // and recipient so misrouting shows.
  std::map<std::pair<executor::RelayId, executor::RelayId>, crypto::Bytes> sent;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      // Each byte is 16 * i + j; for example, i = 2, j = 1 gives 33. Because j < 16, every
      // sender/recipient pair has its own value, so a misrouted frame fails the comparison. The
      // 0→1 frame is 300000 bytes, to send one large message.
      crypto::Bytes payload(i == 0 && j == 1 ? 300000 : 40, static_cast<std::uint8_t>(16 * i + j));
      const auto frame = executor::encode_relay_frame(ids[i], ids[j], payload);
      clients[i]->send(bytes_to_string(frame));
      sent[{ids[i], ids[j]}] = payload;
    }
  for (std::size_t j = 0; j < n; ++j) {
    std::map<executor::RelayId, crypto::Bytes> received;
    // Each member expects one frame from each other member, in any order, so the frames are keyed
    // by sender.
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const auto f = clients[j]->read_frame();
      EXPECT_EQ(f.to, ids[j]);
      received[f.from] = f.payload;
    }
    // A sender delivered twice would collapse into one map entry, so checking the size also
    // catches a missing sender.
    ASSERT_EQ(received.size(), n - 1);
    // The parentheses keep the comma inside the braces from splitting the macro's arguments. A
    // sender absent from sent makes operator[] insert an empty payload, which then fails the
    // comparison.
    for (const auto& [from, payload] : received) EXPECT_EQ(payload, (sent[{from, ids[j]}]));
  }
  for (auto& c : clients) c->close();
}

// Room sizes of 2, 3 and 8 members.
INSTANTIATE_TEST_SUITE_P(Sizes, RelayRoomTest, ::testing::Values(2, 3, 8));

// Members that send the moment their party list arrives, each on a thread of
// its own, while the relay is still handing the lists out: no member may see
// a peer's frame before its own list.
TEST_F(RelayTest, NoFrameOvertakesThePartyList) {
  constexpr std::size_t n = 8;
  // Ten rounds, each with a fresh room, to give the race between list delivery and early frames
  // more chances to show.
  for (int round = 0; round < 10; ++round) {
    const auto room = new_room(n);
    std::vector<std::unique_ptr<WsClient>> clients;
    for (std::size_t i = 0; i < n; ++i) clients.push_back(std::make_unique<WsClient>());
    // Each thread writes only its own Seen entry, and the main thread reads them only after
    // join(), which orders those writes before the reads.
    struct Seen {
      executor::RelayId first_from = 0;
      std::size_t peer_frames = 0;
    };
    std::vector<Seen> seen(n);
    // Relay ids are taken as i + 1, the joining order established in the room test. Any message of
    // the n - 1 read after the list that comes from the relay is left uncounted, so an error frame
    // or a second list lowers peer_frames.
    auto member = [&](std::size_t i) {
      const auto list = clients[i]->read_frame();
      seen[i].first_from = list.from;
      for (std::size_t j = 0; j < n; ++j)
        if (j != i)
          clients[i]->send(bytes_to_string(executor::encode_relay_frame(static_cast<executor::RelayId>(i + 1),
                                                                        static_cast<executor::RelayId>(j + 1),
                                                                        crypto::Bytes(8, static_cast<std::uint8_t>(i)))));
      for (std::size_t k = 0; k + 1 < n; ++k)
        if (clients[i]->read_frame().from != executor::SERVER_RELAY_ID) ++seen[i].peer_frames;
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(clients[i]->join(relay_->port(), join_target(room, key_of(static_cast<std::uint8_t>(0x10 + i)), n)),
                101u);
      // The earlier members wait for their lists while the last one joins.
      if (i + 1 < n) threads.emplace_back(member, i);
    }
    // The last member's thread starts only after its join, which completes the room. From then on,
    // each client is used by its own thread alone.
    threads.emplace_back(member, n - 1);
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(seen[i].first_from, executor::SERVER_RELAY_ID) << "member " << i + 1 << ", round " << round;
      EXPECT_EQ(seen[i].peer_frames, n - 1) << "member " << i + 1 << ", round " << round;
    }
    for (auto& c : clients) c->close();
  }
}

TEST_F(RelayTest, FramesThatCannotBeRelayedGetErrorFrames) {
  const auto room = new_room(2);
  // Before the room is complete.
  WsClient first;
  // The room was created for 2 members, so with one member present it is not yet complete.
  ASSERT_EQ(first.join(relay_->port(), join_target(room, key_of(1), 2)), 101u);
  first.send(bytes_to_string(executor::encode_relay_frame(1, 2, crypto::Bytes{1})));
  EXPECT_EQ(first.read_error(), "The room is not complete yet");

  WsClient second;
  ASSERT_EQ(second.join(relay_->port(), join_target(room, key_of(2), 2)), 101u);
  // The error frame sent earlier does not replace or delay the party list: the list is each
  // member's next message.
  EXPECT_EQ(first.read_frame().from, executor::SERVER_RELAY_ID);
  EXPECT_EQ(second.read_frame().from, executor::SERVER_RELAY_ID);

  struct Case {
    std::string message;
    bool binary;
    std::string error;
  };
  // In order: a forged sender id, a recipient that is not in the room, the sender's own id as
  // recipient, a server-error message sent by a client, three malformed byte strings, and a text
  // message.
  const std::vector<Case> cases = {
      {bytes_to_string(executor::encode_relay_frame(2, 2, crypto::Bytes{1})), true,
       "Frame sender 2 is not this connection's relay id 1"},
      {bytes_to_string(executor::encode_relay_frame(1, 9, crypto::Bytes{1})), true, "Unknown recipient 9"},
      {bytes_to_string(executor::encode_relay_frame(1, 1, crypto::Bytes{1})), true, "Unknown recipient 1"},
      {bytes_to_string(executor::encode_ws_message(executor::ServerErrorFrame{"hi"})), true,
       "Clients may only send relay frames"},
      {std::string("\x01\x01\x00", 3), true, "Malformed frame: too short"},
      {std::string("\x01\x01\x00\x02\x00\x05\x01", 7), true, "Malformed frame: payload length"},
      {std::string("\x07", 1), true, "Malformed frame: unknown kind"},
      {"text", false, "Only binary messages are relayed"},
  };
  // The relay answers each bad message with one error, which is read before the next send, so
  // every error is matched to its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    first.send(c.message, c.binary);
    EXPECT_EQ(first.read_error(), c.error);
  }
  // The connection still relays afterwards, and the frame arrives unchanged
  // (trailing bytes included).
  const std::string frame = std::string("\x01\x01\x00\x02\x00\x01\x41\x42", 8);
  first.send(frame);
  // Read raw rather than through read_frame, so the comparison is on the exact bytes: any
  // re-encoding by the relay would show.
  auto m = second.read();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->data, frame);
}

TEST_F(RelayTest, AMemberThatLeftGetsNoFramesAndNoSuccessor) {
  const auto room = new_room(3);
  std::vector<executor::RelayId> ids;
  auto clients = fill_room(room, 3, ids);
  // Closing and then destroying the client makes the relay see the member leave.
  clients[1]->close();
  clients[1].reset();
  // Wait until the relay has seen the departure.
  for (int i = 0; i < 200 && relay_->member_count(server_tools::room_uuid_hex(room)) != 2; ++i)
    std::this_thread::sleep_for(10ms);
  // The polling loop above waits up to 200 × 10 ms = 2 s for the relay to register the departure.
  ASSERT_EQ(relay_->member_count(server_tools::room_uuid_hex(room)), 2u);
  // The frame to the member that left is dropped; the one to ids[2] must still arrive.
  clients[0]->send(bytes_to_string(executor::encode_relay_frame(ids[0], ids[1], crypto::Bytes{1})));
  clients[0]->send(bytes_to_string(executor::encode_relay_frame(ids[0], ids[2], crypto::Bytes{2})));
  const auto f = clients[2]->read_frame();
  EXPECT_EQ(f.payload, crypto::Bytes{2});
  // Nothing came back for the dropped frame: the next message is the answer
  // to this one.
  clients[0]->send(bytes_to_string(executor::encode_relay_frame(ids[0], 77, crypto::Bytes{3})));
  EXPECT_EQ(clients[0]->read_error(), "Unknown recipient 77");
  // The room's list has gone out: neither a newcomer nor the member that
  // left (a retry in the same room) takes the free place.
  for (const std::uint8_t key : {0x30, 0x11}) {
    WsClient late;
    // 0x30 is a key new to the room; 0x11 is key_of(0x10 + 1), the key of clients[1], which left.
    // Both are refused with 409.
    EXPECT_EQ(late.join(relay_->port(), join_target(room, key_of(key), 3)), 409u) << int(key);
  }
}

TEST_F(RelayTest, BadJoinRequestsGetHttpErrors) {
  const auto room = new_room(2);
  const std::string hex = server_tools::room_uuid_hex(room);
  // 64 hex characters, the hex form of a 32-byte key.
  const std::string key = std::string(64, 'a');
  const std::string query = "?op=ecdsa_sign&s=ec&t=1&n=2&v=v1.0.3";
  struct Case {
    std::string target;
    unsigned status;
  };
  // In order: an unknown all-zero room (404); a 30-character room id (400); a key containing
  // non-hex "zz" (400); no key (400); a query without v (400); a non-numeric t (400); no query at
  // all (400); and an unknown path (404).
  const std::vector<Case> cases = {
      {"/join_room/" + std::string(32, '0') + "/" + key + query, 404},
      {"/join_room/" + hex.substr(0, 30) + "/" + key + query, 400},
      {"/join_room/" + hex + "/" + key.substr(0, 62) + "zz" + query, 400},
      {"/join_room/" + hex + query, 400},
      {"/join_room/" + hex + "/" + key + "?op=ecdsa_sign&s=ec&t=1&n=2", 400},
      {"/join_room/" + hex + "/" + key + "?op=ecdsa_sign&s=ec&t=x&n=2&v=v1.0.3", 400},
      {"/join_room/" + hex + "/" + key, 400},
      {"/elsewhere", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    WsClient client;
    EXPECT_EQ(client.join(relay_->port(), c.target), c.status);
  }
  // One key joins once; a full room takes nobody.
  WsClient a, b, c, d;
  EXPECT_EQ(a.join(relay_->port(), "/join_room/" + hex + "/" + key + query), 101u);
  // The same key again gets 409, even though the room still has a free place.
  EXPECT_EQ(b.join(relay_->port(), "/join_room/" + hex + "/" + key + query), 409u);
  // The query's n and t are the parties' business, not the relay's.
  EXPECT_EQ(c.join(relay_->port(), "/join_room/" + hex + "/" + std::string(64, 'B') +
                                       "?op=ecdsa_sign&s=ec&t=9&n=9&v=v1.0.3"),
            101u);
  // The room was created for 2, and a and c now hold both places. The size comes from room
  // creation, not from the query's n.
  EXPECT_EQ(d.join(relay_->port(), "/join_room/" + hex + "/" + std::string(64, 'c') + query), 409u);
}

TEST_F(RelayTest, DuplicateKeysWhenAllowed) {
  // With duplicate keys allowed, the second join with key_of(5) succeeds, and both ids map to that
  // key in the party list.
  relay_->set_allow_duplicate_keys(true);
  const auto room = new_room(2);
  WsClient a, b;
  ASSERT_EQ(a.join(relay_->port(), join_target(room, key_of(5), 2)), 101u);
  ASSERT_EQ(b.join(relay_->port(), join_target(room, key_of(5), 2)), 101u);
  auto parties = executor::decode_room_parties_payload(a.read_frame().payload);
  ASSERT_TRUE(parties.has_value());
  EXPECT_EQ(*parties, (executor::RoomMap{{1, key_of(5)}, {2, key_of(5)}}));
}

// Plain HTTPS requests to the create-room endpoint.
unsigned https_status(std::uint16_t port, http::verb method, const std::string& target,
                      std::optional<std::string> auth, std::string* body = nullptr) {
  asio::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  server_tools::configure_tls_client(ctx.native_handle());
  beast::ssl_stream<tcp::socket> s(ioc, ctx);
  s.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  server_tools::set_tls_peer_host(s.native_handle(), "127.0.0.1");
  s.handshake(ssl::stream_base::client);
  // 11 is Beast's encoding of HTTP/1.1. Each call uses one connection for one request.
  http::request<http::empty_body> req(method, target, 11);
  // HTTP/1.1 requires a Host header.
  req.set(http::field::host, "127.0.0.1");
  if (auth) req.set(http::field::authorization, *auth);
  http::write(s, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(s, buffer, res);
  if (body) *body = res.body();
  return res.result_int();
}

TEST_F(RelayTest, CreateRoomEndpoint) {
  struct Case {
    http::verb method;
    std::string target;
    std::optional<std::string> auth;
    unsigned status;
  };
  // Taken together, the cases give the accepted room sizes as 1 to 8192. Authorization must be
  // "Bearer " followed by the key, a query string is refused, and only GET is allowed.
  const std::vector<Case> cases = {
      {http::verb::get, "/create_room/3", "Bearer relay-key", 200},
      {http::verb::get, "/create_room/1", "Bearer relay-key", 200},
      {http::verb::get, "/create_room/8192", "Bearer relay-key", 200},
      {http::verb::get, "/create_room/3", std::nullopt, 401},
      {http::verb::get, "/create_room/3", "Bearer other", 401},
      {http::verb::get, "/create_room/3", "relay-key", 401},
      {http::verb::get, "/create_room/0", "Bearer relay-key", 400},
      {http::verb::get, "/create_room/8193", "Bearer relay-key", 400},
      {http::verb::get, "/create_room/x", "Bearer relay-key", 400},
      {http::verb::get, "/create_room/3?x=1", "Bearer relay-key", 400},
      {http::verb::post, "/create_room/3", "Bearer relay-key", 405},
      {http::verb::get, "/other", "Bearer relay-key", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string body;
    EXPECT_EQ(https_status(relay_->port(), c.method, c.target, c.auth, &body), c.status);
    if (c.status == 200) {
      // A successful reply's body is the room id as 32 lowercase hex characters.
      EXPECT_EQ(body.size(), 32u);
      EXPECT_EQ(body.find_first_not_of("0123456789abcdef"), std::string::npos) << body;
    }
  }
}

TEST_F(RelayTest, HooksReachTheMember) {
  const auto room = new_room(1);
  WsClient client;
  ASSERT_EQ(client.join(relay_->port(), join_target(room, key_of(9), 1)), 101u);
  // A room of one is complete with its first member, so the list comes at once, addressed to id 1.
  EXPECT_EQ(client.read_frame().to, 1);
  const std::string hex = server_tools::room_uuid_hex(room);
  // Id 2 does not exist in a room of one, so send_to_member returns false.
  EXPECT_FALSE(relay_->send_to_member(hex, 2, MessageKind::Text, "x"));
  ASSERT_TRUE(relay_->send_to_member(hex, 1, MessageKind::Text, "hello"));
  auto text = client.read();
  ASSERT_TRUE(text.has_value());
  EXPECT_FALSE(text->binary);
  EXPECT_EQ(text->data, "hello");
  // Hand-made frames on the raw stream: an unmasked one is read as usual...
  ASSERT_TRUE(relay_->send_raw_to_member(hex, 1, std::string("\x82\x01" "A", 3)));
  auto raw = client.read();
  ASSERT_TRUE(raw.has_value()) << client.last_error().message();
  EXPECT_EQ(raw->data, "A");
  // ...the same frame masked is refused: servers must never mask.
  const std::string masked = std::string("\x82\x81\x01\x02\x03\x04", 6) + static_cast<char>('A' ^ 0x01);
  ASSERT_TRUE(relay_->send_raw_to_member(hex, 1, masked));
  EXPECT_FALSE(client.read().has_value());
  // The read failed with a protocol error, not timed_out: the client refused the frame instead of
  // waiting.
  EXPECT_NE(client.last_error(), asio::error::timed_out) << "refused, not waited for";
}

TEST_F(RelayTest, SilentRelayAnswersNothing) {
  relay_->set_silent(true);
  server_tools::CreateRoomOptions o;
  // No retries and a 300 ms limit per attempt, so create_room gives up after one attempt that gets
  // no answer.
  o.backoff.max_retries = 0;
  o.attempt_timeout = server_tools::Millis(300);
  asio::io_context ioc;
  auto f = asio::co_spawn(ioc, server_tools::create_room(host(), 2, "relay-key", o), asio::use_future);
  ioc.run();
  auto id = f.get();
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().get_if<server_tools::ServerToolsError::Connection>()->error.kind(),
            server_tools::HttpError::Kind::Timeout);
  // requests() is empty after the failed creation.
  EXPECT_TRUE(relay_->requests().empty());
}

TEST(RelayProgram, ServesUntilTerminated) {
  const auto& pki = server_tools::testing::test_pki();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The child's stdout goes into the pipe, so the parent can read the line announcing the port the
  // relay chose.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(VELTO_RELAY_BINARY, VELTO_RELAY_BINARY, "--cert", pki.trusted.cert_file.c_str(), "--key",
          pki.trusted.key_file.c_str(), "--port", "0", "--api-key", "k", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the atexit handlers the child inherited from the
    // test process; 127 is the usual status for a command that could not run.
    _exit(127);
  }
  // With the parent's write end closed, read sees end-of-file if the child exits before printing,
  // so the loop below cannot hang on that.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_TRUE(line.starts_with("listening on 127.0.0.1:")) << line;
  const std::string port = line.substr(std::string("listening on 127.0.0.1:").size());

  asio::io_context ioc;
  auto f = asio::co_spawn(ioc, server_tools::create_room(server_tools::HostAuthority::with_tls("127.0.0.1:" + port), 4, "k"),
                          asio::use_future);
  ioc.run();
  const auto id = f.get();
  EXPECT_TRUE(id.has_value()) << id.error().display();

  // The relay must exit on SIGTERM with a normal exit and status 0, which the checks below confirm
  // through waitpid.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace relay_test
}  // namespace velto::relay
