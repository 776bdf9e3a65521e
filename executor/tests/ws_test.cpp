// The websocket connection to the relay: attempts and their schedule, the
// handshake request, the stream's refusals, and the joined connection's
// receive, send and deadlines, against the local relay on loopback.
#include "velto-mpc-infra/async/asio.hpp"

#include "executor/relay/ws.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "executor/relay/async_executor_ws.hpp"
#include "server-tools/create_room.hpp"
#include "server-tools/relay_uri.hpp"
#include "server-tools/testing/test_pki.hpp"
#include "tools/relay/server/relay_server.hpp"
#include "velto-mpc-infra/async/runtime.hpp"

namespace velto::executor {
namespace ws_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using server_tools::HostAuthority;
using server_tools::RoomUuid;
using namespace std::string_literals;

crypto::ByteArray<32> key_of(std::uint8_t b) {
  crypto::ByteArray<32> k;
  k.fill(b);
  return k;
}

std::string as_string(crypto::ByteSpan b) { return std::string(b.begin(), b.end()); }

// A TCP listener on loopback that counts connections and records when each
// arrived. The first `refuse` connections are closed at once (the attempt
// fails in the TLS handshake); later ones are piped to `forward_port`.
class CountingListener {
 public:
  CountingListener(std::size_t refuse, std::uint16_t forward_port, const char* bind_address = "127.0.0.1")
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address(bind_address), 0)),
        refuse_(refuse),
        forward_port_(forward_port) {
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~CountingListener() {
    ioc_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<Clock::time_point> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(Clock::now());
        index = arrivals_.size();
      }
      if (index > refuse_) forward(std::make_shared<tcp::socket>(std::move(socket)));
      accept();
    });
  }

  void forward(std::shared_ptr<tcp::socket> client) {
    auto server = std::make_shared<tcp::socket>(ioc_);
    server->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), forward_port_));
    pipe(client, server);
    pipe(server, client);
  }

  void pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    auto buffer = std::make_shared<std::array<char, 16384>>();
    from->async_read_some(asio::buffer(*buffer), [this, from, to, buffer](boost::system::error_code ec, std::size_t n) {
      if (ec) {
        boost::system::error_code ignored;
        to->shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      asio::async_write(*to, asio::buffer(buffer->data(), n),
                        [this, from, to, buffer](boost::system::error_code wec, std::size_t) {
                          if (!wec) pipe(from, to);
                        });
    });
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::size_t refuse_;
  std::uint16_t forward_port_;
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  std::thread thread_;
};

// A TCP relay between one client and the relay on loopback that stops passing
// bytes on command: it plays a relay that never answers a close (the
// client's bytes no longer reach it) or one that answers with its close
// frame and then never sends its TLS close_notify nor its FIN (the relay's
// bytes are passed in whole TLS records, and held after a given number).
class HoldingProxy {
 public:
  explicit HoldingProxy(std::uint16_t relay_port)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), relay_port_(relay_port) {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      client_ = std::make_shared<tcp::socket>(std::move(socket));
      relay_ = std::make_shared<tcp::socket>(ioc_);
      relay_->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), relay_port_));
      from_client();
      from_relay();
    });
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~HoldingProxy() {
    ioc_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // From now on the client's bytes are read and dropped.
  void hold_client_bytes() { hold_client_ = true; }
  // From now on `records` more TLS records of the relay reach the client,
  // then nothing more (its FIN included) until release().
  void pass_relay_records(std::size_t records) {
    asio::post(ioc_, [this, records] { records_left_ = records; });
  }
  // Passes what was held from the relay and everything after it.
  void release() {
    asio::post(ioc_, [this] {
      records_left_.reset();
      boost::system::error_code ignored;
      asio::write(*client_, asio::buffer(held_), ignored);
      held_.clear();
      if (relay_ended_) end_toward_client();
    });
  }
  // Whether the client's side has ended (its FIN or its socket closed).
  bool client_ended() const { return client_ended_; }

 private:
  void from_client() {
    auto buffer = std::make_shared<std::array<char, 16384>>();
    client_->async_read_some(asio::buffer(*buffer), [this, buffer](boost::system::error_code ec, std::size_t n) {
      if (ec) {
        client_ended_ = true;
        boost::system::error_code ignored;
        if (!hold_client_) relay_->shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      if (hold_client_) return from_client();
      asio::async_write(*relay_, asio::buffer(buffer->data(), n),
                        [this, buffer](boost::system::error_code wec, std::size_t) {
                          if (!wec) from_client();
                        });
    });
  }

  void from_relay() {
    auto buffer = std::make_shared<std::array<char, 16384>>();
    relay_->async_read_some(asio::buffer(*buffer), [this, buffer](boost::system::error_code ec, std::size_t n) {
      if (ec) {
        relay_ended_ = true;
        if (!records_left_) end_toward_client();
        return;
      }
      const std::size_t pass = passable(reinterpret_cast<const std::uint8_t*>(buffer->data()), n);
      held_.append(buffer->data() + pass, n - pass);
      asio::async_write(*client_, asio::buffer(buffer->data(), pass),
                        [this, buffer](boost::system::error_code wec, std::size_t) {
                          if (!wec) from_relay();
                        });
    });
  }

  void end_toward_client() {
    boost::system::error_code ignored;
    client_->shutdown(tcp::socket::shutdown_send, ignored);
  }

  // How many of these bytes of the relay may pass: all while nothing is
  // held back, else up to the end of the last record still let through.
  std::size_t passable(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (records_left_ && *records_left_ == 0) break;
      if (body_left_ == 0) {
        header_[header_size_++] = p[i++];
        if (header_size_ == 5) {
          header_size_ = 0;
          body_left_ = static_cast<std::size_t>(header_[3]) << 8 | header_[4];
          if (body_left_ == 0) end_record();
        }
        continue;
      }
      const std::size_t take = std::min(body_left_, n - i);
      i += take;
      body_left_ -= take;
      if (body_left_ == 0) end_record();
    }
    return i;
  }
  void end_record() {
    if (records_left_ && *records_left_ > 0) --*records_left_;
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t relay_port_;
  std::shared_ptr<tcp::socket> client_;
  std::shared_ptr<tcp::socket> relay_;
  std::atomic<bool> hold_client_{false};
  std::atomic<bool> client_ended_{false};
  // Owned by the proxy's thread.
  std::optional<std::size_t> records_left_;
  std::string held_;
  bool relay_ended_ = false;
  std::array<std::uint8_t, 5> header_{};
  std::size_t header_size_ = 0;
  std::size_t body_left_ = 0;
  std::thread thread_;
};

// Shortened timings; the schedule keeps its production shape.
RelayTimings fast_timings() {
  RelayTimings t;
  t.connect_first_delay = std::chrono::milliseconds(4);
  t.connect_final_delay = std::chrono::milliseconds(4 * 256);
  t.connect_attempt_timeout = std::chrono::milliseconds(300);
  t.room_wait = std::chrono::milliseconds(500);
  t.per_message = std::chrono::milliseconds(300);
  return t;
}

class WsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& pki = server_tools::testing::test_pki();
    relay_ = std::make_unique<relay::RelayServer>(
        relay::RelayConfig{"127.0.0.1", 0, pki.trusted.cert_file, pki.trusted.key_file, std::nullopt});
    auto started = relay_->start();
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  HostAuthority host(std::uint16_t port = 0) const {
    return HostAuthority::with_tls("127.0.0.1:" + std::to_string(port ? port : relay_->port()));
  }

  RoomUuid new_room(std::uint16_t n) {
    auto id = rt_.block_on(server_tools::create_room(host(), n, ""));
    EXPECT_TRUE(id.has_value()) << id.error().display();
    return id.value_or(RoomUuid{});
  }

  server_tools::Uri address(const RoomUuid& room, std::uint8_t key, std::uint16_t port = 0, std::uint16_t n = 1) {
    return server_tools::join_room_uri(host(port), room, key_of(key), {"ecdsa_keygen", "ec", 1, n});
  }

  // A joined one-party room: the connection after the party list (through
  // `port` when given, e.g. a proxy's).
  std::unique_ptr<RelayConnection> joined(const RoomUuid& room, async::Duration per_message, std::uint16_t port = 0,
                                          async::Duration close_reply_wait = kCloseReplyWait) {
    auto ws = rt_.block_on(connect_with_retry(address(room, 7, port), fast_timings()));
    EXPECT_TRUE(ws.has_value()) << ws.error().display();
    if (!ws) return nullptr;
    auto conn = std::make_unique<RelayConnection>(std::move(*ws), per_message, close_reply_wait);
    receive_party_list(*conn);
    return conn;
  }

  // n connections in one room, in relay id order, each after its party list.
  std::vector<std::unique_ptr<RelayConnection>> members(const RoomUuid& room, std::uint16_t n,
                                                        async::Duration per_message) {
    std::vector<std::unique_ptr<RelayConnection>> out;
    for (std::uint16_t i = 0; i < n; ++i) {
      auto ws = rt_.block_on(connect_with_retry(address(room, static_cast<std::uint8_t>(20 + i), 0, n), fast_timings()));
      EXPECT_TRUE(ws.has_value()) << ws.error().display();
      if (!ws) return {};
      out.push_back(std::make_unique<RelayConnection>(std::move(*ws), per_message));
    }
    for (auto& conn : out) receive_party_list(*conn);
    return out;
  }

  // The party list, under a limit that a loaded machine cannot miss; the
  // connection's own limit applies again from then on.
  void receive_party_list(RelayConnection& conn) {
    const async::Duration per_message = conn.duration();
    conn.set_duration(std::chrono::seconds(30));
    auto list = rt_.block_on(conn.timed_receive());
    EXPECT_TRUE(list.has_value() && std::holds_alternative<RelayFrame>(*list));
    conn.set_duration(per_message);
  }

  // The close codes of the room's members that have closed, once the first
  // has (waiting at most 5 s for it).
  std::vector<std::uint16_t> close_codes(const RoomUuid& room) const {
    const std::string hex = server_tools::room_uuid_hex(room);
    for (int i = 0; i < 500 && relay_->closed_members(hex).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::uint16_t> out;
    for (const auto& end : relay_->closed_members(hex)) out.push_back(end.code);
    return out;
  }

  async::Runtime rt_{2};
  std::unique_ptr<relay::RelayServer> relay_;
};

TEST(WsErrors, ClientErrorTexts) {
  const RelayError server_error(RelayError::ServerError{"room is full"});
  struct Case {
    WsClientError error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {WsClientError::websocket(server_error), "Received an error message from the server: room is full",
       "Websocket(ServerError(\"room is full\"))"},
      // No source of its own, even over a RelayError that has one.
      {WsClientError::websocket(RelayError::from_decode_error(sised::SisedError::custom("Invalid discriminant"))),
       "Failed deserializing `WebSocketMessage`: Sised deserialization failed: Invalid discriminant",
       "Websocket(DeserializationError(Sised(Custom(\"Invalid discriminant\"))))"},
      {WsClientError::socket_closed(), "Socket closed too early", "SocketClosed"},
      {WsClientError::too_many_unexpected_messages(), "Too many messages have came from unexpected parties",
       "TooManyUnexpectedMessages"},
      {WsClientError::operation_timed_out(std::chrono::seconds(30)), "The operation has timed out",
       "OperationTimedOut(TimedOut(30s))"},
      {WsClientError::unknown_client(7), "The client ClientId(7) is unknown", "UnknownClient(ClientId(7))"},
      {WsClientError::unknown_party(PartyId::unchecked(3)), "The party PartyId(3) is unknown",
       "UnknownParty(PartyId(3))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.source(), nullptr);
  }
}

// Every WsRoomError variant: display, debug form, source, and how the relay
// join reports it (only a handshake that failed to decrypt is the
// DecryptionError kind).
TEST(WsErrors, RoomErrorTextsSourcesAndKind) {
  const RelayError server_error(RelayError::ServerError{"room is full"});
  const RelayError undecodable = RelayError::from_decode_error(sised::SisedError::custom("Invalid discriminant"));
  const auto decryption = HandshakeSetupError::noise_error(noise::NoiseError(noise::NoiseError::Kind::DecryptionError));
  const auto peer_gone = HandshakeSetupError::communication_error(
      ChannelError::receive(box_error<WsClientError>(WsClientError::socket_closed())));
  struct Case {
    WsRoomError error;
    std::string display;
    std::string debug;
    std::optional<std::string> source;  // the source's display, if any
    bool decryption = false;
  };
  const std::vector<Case> cases = {
      {WsRoomError::SocketClosed{}, "Socket closed too early", "SocketClosed", std::nullopt},
      {WsRoomError::ReceivedMessageFromSelf{}, "Received message from self", "ReceivedMessageFromSelf", std::nullopt},
      // Transparent: the RelayError's text, debug inside, and its source.
      {WsRoomError::WebsocketError{box_error<RelayError>(server_error)},
       "Received an error message from the server: room is full", "WebsocketError(ServerError(\"room is full\"))",
       std::nullopt},
      {WsRoomError::WebsocketError{box_error<RelayError>(undecodable)},
       "Failed deserializing `WebSocketMessage`: Sised deserialization failed: Invalid discriminant",
       "WebsocketError(DeserializationError(Sised(Custom(\"Invalid discriminant\"))))",
       "Sised deserialization failed: Invalid discriminant"},
      {WsRoomError::DeserializeFailed{sised::SisedError::custom("Collection is not sorted")},
       "Failed to deserialize message: `Collection is not sorted`",
       "DeserializeFailed(Custom(\"Collection is not sorted\"))", "Collection is not sorted"},
      // The back-ticks nest.
      {WsRoomError::HandShakeFailed{decryption},
       "Failed to perform handshake: `The noise protocol failed: `Unsuccesful decryption.``",
       "HandShakeFailed(NoiseError(DecryptionError))", "The noise protocol failed: `Unsuccesful decryption.`", true},
      // A relay failure during the handshakes reaches the room error through
      // the channel's direction.
      {WsRoomError::HandShakeFailed{peer_gone},
       "Failed to perform handshake: `Error while receiving: `Socket closed too early``",
       "HandShakeFailed(CommunicationError(Receive(SocketClosed)))", "Error while receiving: `Socket closed too early`"},
      // The waited duration shows in the debug form and the source only.
      {WsRoomError::OperationTimedOut{async::TimeoutError(std::chrono::seconds(900))}, "The operation has timed out",
       "OperationTimedOut(TimedOut(900s))", "The operation has timed out, waited for 900s"},
      {WsRoomError::PublicKeyMismatch{}, "Mismatch between the public keys of the server and the ones provided",
       "PublicKeyMismatch", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    const Error* source = c.error.source();
    ASSERT_EQ(source != nullptr, c.source.has_value());
    if (source) {
      EXPECT_EQ(source->display(), *c.source);
    }
    EXPECT_EQ(c.error.is_decryption_failure(), c.decryption);
    const ExecutorFailure failure = room_error_to_failure(c.error);
    if (c.decryption) {
      EXPECT_NE(failure.inner().get_if<ExecutorErrorKind::DecryptionError>(), nullptr);
    } else {
      const auto* plugin = failure.inner().get_if<ExecutorErrorKind::Plugin>();
      ASSERT_NE(plugin, nullptr);
      EXPECT_EQ(plugin->error->debug(), c.debug);
      EXPECT_EQ(failure.display(), c.display);
    }
  }
}

// Timings under which an attempt at a CountingListener ends only when the
// listener drops or forwards it, after recording its arrival, and not at an
// attempt limit that a listener thread slow to run on a loaded machine
// would outlast: the recorded arrivals then lie at least the client's waits
// apart.
RelayTimings recorded_attempt_timings() {
  RelayTimings t = fast_timings();
  t.connect_attempt_timeout = std::chrono::seconds(30);
  return t;
}

TEST_F(WsTest, NineAttemptsWithDoublingWaitsThenTheLastError) {
  CountingListener refusing(1000, 0);
  auto timings = recorded_attempt_timings();
  timings.connect_first_delay = std::chrono::milliseconds(10);
  timings.connect_final_delay = timings.connect_first_delay * 256;
  auto ws = rt_.block_on(connect_with_retry(address(RoomUuid{}, 1, refusing.port()), timings));
  const auto returned = Clock::now();
  ASSERT_FALSE(ws.has_value());
  ASSERT_TRUE(ws.error().is<WsRoomError::WebsocketError>()) << ws.error().debug();
  EXPECT_FALSE(ws.error().display().empty());

  const auto arrivals = refusing.arrivals();
  ASSERT_EQ(arrivals.size(), 9u);
  // Waits of 10, 20, ..., 1280 ms between the attempts: at least that long,
  // and no wait after the ninth failure (it would be 2560 ms).
  auto wait = timings.connect_first_delay;
  for (std::size_t i = 1; i < arrivals.size(); ++i, wait *= 2)
    EXPECT_GE(arrivals[i] - arrivals[i - 1], wait) << "before attempt " << i + 1;
  EXPECT_EQ(wait, timings.connect_final_delay);
  EXPECT_LT(returned - arrivals.back(), timings.connect_final_delay);
}

TEST_F(WsTest, RelayAcceptingOnTheThirdAttempt) {
  const RoomUuid room = new_room(1);
  CountingListener flaky(2, relay_->port());
  auto ws = rt_.block_on(connect_with_retry(address(room, 1, flaky.port()), recorded_attempt_timings()));
  ASSERT_TRUE(ws.has_value()) << ws.error().display();
  const auto arrivals = flaky.arrivals();
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(4));
  EXPECT_GE(arrivals[2] - arrivals[1], std::chrono::milliseconds(8));
  // The connection works: the one-party room's list arrives.
  RelayConnection conn(std::move(*ws), std::chrono::seconds(5));
  auto list = rt_.block_on(conn.timed_receive());
  ASSERT_TRUE(list.has_value());
  ASSERT_TRUE(std::holds_alternative<RelayFrame>(*list));
  EXPECT_EQ(std::get<RelayFrame>(*list).from, SERVER_RELAY_ID);
}

// An operation dropped while it waits between attempts makes no further
// attempt. The drop comes once the first attempt has reached the listener
// and been refused; the wait before the next attempt is long, so a wait that
// ignored the drop would show as a task that does not end and a second
// arrival.
TEST_F(WsTest, DroppedDuringTheWaitMakesNoFurtherAttempt) {
  CountingListener refusing(1000, 0);
  auto timings = fast_timings();
  timings.connect_first_delay = std::chrono::seconds(2);
  timings.connect_final_delay = timings.connect_first_delay * 256;
  auto strand = asio::make_strand(rt_.executor());
  asio::cancellation_signal drop;
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  auto attempts = [](server_tools::Uri to, RelayTimings t) -> asio::awaitable<void> {
    (void)co_await connect_with_retry(std::move(to), t);
  };
  asio::co_spawn(strand, attempts(address(RoomUuid{}, 1, refusing.port()), timings),
                 asio::bind_cancellation_slot(drop.slot(), [&](const std::exception_ptr&) { ended.set_value(); }));

  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (refusing.arrivals().empty() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(refusing.arrivals().size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the refusal ends the attempt
  asio::post(strand, [&] { drop.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(ended_future.wait_for(std::chrono::milliseconds(1500)), std::future_status::ready)
      << "the dropped operation went on waiting";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(refusing.arrivals().size(), 1u);
}

// A relay that answers the upgrade with an HTTP error (here: no such room)
// fails the attempt, which is retried like any other failure.
TEST_F(WsTest, UpgradeRefusedByTheRelayIsRetried) {
  auto timings = fast_timings();
  // The relay answers every attempt; the attempt's own limit only has to let
  // a slow handshake on a loaded machine reach the upgrade request.
  timings.connect_attempt_timeout = std::chrono::seconds(30);
  const auto target = address(RoomUuid{}, 1).path_and_query;
  auto ws = rt_.block_on(connect_with_retry(address(RoomUuid{}, 1), timings));
  ASSERT_FALSE(ws.has_value());
  ASSERT_TRUE(ws.error().is<WsRoomError::WebsocketError>()) << ws.error().debug();
  const auto requests = relay_->requests();
  const auto joins = std::count_if(requests.begin(), requests.end(),
                                   [&](const relay::RecordedRequest& r) { return r.target == target; });
  EXPECT_EQ(joins, 9);
}

// A relay that accepts TCP and then says nothing: each attempt ends at its
// own limit, the schedule stays nine attempts, the result is a time-out.
TEST_F(WsTest, SilentRelayEndsEveryAttemptAtItsLimit) {
  relay_->set_silent(true);
  auto timings = fast_timings();
  timings.connect_first_delay = std::chrono::milliseconds(1);
  timings.connect_final_delay = std::chrono::milliseconds(256);
  // Long enough for every attempt to reach the listener on a loaded machine;
  // the silent relay never lets one finish.
  timings.connect_attempt_timeout = std::chrono::milliseconds(1000);
  CountingListener counter(0, relay_->port());
  const auto start = Clock::now();
  auto ws = rt_.block_on(connect_with_retry(address(RoomUuid{}, 1, counter.port()), timings));
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(ws.has_value());
  ASSERT_TRUE(ws.error().is<WsRoomError::WebsocketError>());
  const auto* inner = dynamic_cast<const WebSocketClientError*>(ws.error().get_if<WsRoomError::WebsocketError>()->error.get());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->code(), boost::asio::error::timed_out);
  EXPECT_GE(elapsed, std::chrono::milliseconds(9 * 1000 + 255));
  // The listener's thread records an arrival on its own time: wait for the
  // ninth, then make sure no tenth follows.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (counter.arrivals().size() < 9 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(counter.arrivals().size(), 9u);
}

TEST_F(WsTest, HandshakeCarriesTheStandardHeadersOnly) {
  const RoomUuid room = new_room(1);
  auto conn = joined(room, std::chrono::seconds(5));
  ASSERT_NE(conn, nullptr);
  const auto requests = relay_->requests();
  ASSERT_FALSE(requests.empty());
  const auto& join = requests.back();
  EXPECT_EQ(join.method, "GET");
  EXPECT_EQ(join.target, address(room, 7).path_and_query);
  std::vector<std::string> names;
  std::size_t line_start = join.head.find("\r\n") + 2;
  while (line_start < join.head.size()) {
    const auto line_end = join.head.find("\r\n", line_start);
    const std::string line = join.head.substr(line_start, line_end - line_start);
    if (line.empty()) break;
    std::string name = line.substr(0, line.find(':'));
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    names.push_back(name);
    if (line_end == std::string::npos) break;
    line_start = line_end + 2;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "sec-websocket-key", "sec-websocket-version",
                                             "upgrade"}));
}

TEST_F(WsTest, ReceiveSkipsTextAndStopsAtClose) {
  const RoomUuid room = new_room(1);
  auto conn = joined(room, std::chrono::seconds(5));
  ASSERT_NE(conn, nullptr);
  const std::string hex = server_tools::room_uuid_hex(room);
  const auto relayed = encode_relay_frame(1, 1, crypto::Bytes{0x41});
  ASSERT_TRUE(relay_->send_to_member(hex, 1, relay::MessageKind::Text, "ignored"));
  ASSERT_TRUE(relay_->send_to_member(hex, 1, relay::MessageKind::Ping, ""));
  ASSERT_TRUE(relay_->send_to_member(hex, 1, relay::MessageKind::Binary, as_string(relayed)));
  ASSERT_TRUE(relay_->send_to_member(hex, 1, relay::MessageKind::Binary, "\x00\x02ok"s));
  ASSERT_TRUE(relay_->send_to_member(hex, 1, relay::MessageKind::Binary, "\x02"));
  ASSERT_TRUE(relay_->send_to_member(hex, 1, relay::MessageKind::Close, ""));

  auto frame = rt_.block_on(conn->timed_receive());
  ASSERT_TRUE(frame.has_value());
  ASSERT_TRUE(std::holds_alternative<RelayFrame>(*frame));
  EXPECT_EQ(std::get<RelayFrame>(*frame).payload, crypto::Bytes{0x41});

  auto server_error = rt_.block_on(conn->timed_receive());
  ASSERT_TRUE(server_error.has_value() && std::holds_alternative<RelayError>(*server_error));
  EXPECT_EQ(std::get<RelayError>(*server_error).display(), "Received an error message from the server: ok");

  auto undecodable = rt_.block_on(conn->timed_receive());
  ASSERT_TRUE(undecodable.has_value() && std::holds_alternative<RelayError>(*undecodable));
  EXPECT_TRUE(std::get<RelayError>(*undecodable).get_if<RelayError::DeserializationError>() != nullptr);
  EXPECT_THAT(std::get<RelayError>(*undecodable).display(),
              ::testing::AllOf(::testing::StartsWith("Failed deserializing `WebSocketMessage`: "),
                               ::testing::EndsWith("Invalid discriminant")));

  for (int i = 0; i < 2; ++i) {
    auto end = rt_.block_on(conn->timed_receive());
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(std::holds_alternative<EndOfStream>(*end));
  }
}

// Servers never mask: a masked frame is a protocol error of the read, not
// something to wait past.
TEST_F(WsTest, MaskedServerFrameIsAProtocolError) {
  const RoomUuid room = new_room(1);
  auto conn = joined(room, std::chrono::seconds(5));
  ASSERT_NE(conn, nullptr);
  const std::string hex = server_tools::room_uuid_hex(room);
  const auto frame = as_string(encode_relay_frame(1, 1, crypto::Bytes{0x41}));
  ASSERT_EQ(frame.size(), 7u);
  // The same frame unmasked, then masked (key 01 02 03 04).
  ASSERT_TRUE(relay_->send_raw_to_member(hex, 1, std::string("\x82\x07", 2) + frame));
  std::string masked = std::string("\x82\x87\x01\x02\x03\x04", 6);
  for (std::size_t i = 0; i < frame.size(); ++i) masked += static_cast<char>(frame[i] ^ (1 + i % 4));
  ASSERT_TRUE(relay_->send_raw_to_member(hex, 1, masked));

  auto plain = rt_.block_on(conn->timed_receive());
  ASSERT_TRUE(plain.has_value() && std::holds_alternative<RelayFrame>(*plain));
  auto refused = rt_.block_on(conn->timed_receive());
  ASSERT_TRUE(refused.has_value()) << "refused, not waited for";
  ASSERT_TRUE(std::holds_alternative<RelayError>(*refused));
  const auto* ws_error = std::get<RelayError>(*refused).get_if<RelayError::WebSocketError>();
  ASSERT_NE(ws_error, nullptr);
  EXPECT_NE(dynamic_cast<const WebSocketClientError*>(ws_error->error.get()), nullptr);
  // The connection is finished after it.
  auto after = rt_.block_on(conn->timed_receive());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(*after));
}

// A message above the limit is refused for its size, whatever size it
// announces, and the connection still closes in time.
TEST_F(WsTest, OversizedMessagesAreRefusedForTheirSize) {
  for (const std::size_t size : {kWsMaxMessage + 1, std::size_t{5} << 20, std::size_t{64} << 20}) {
    SCOPED_TRACE(size);
    const RoomUuid room = new_room(1);
    auto conn = joined(room, std::chrono::seconds(10));
    ASSERT_NE(conn, nullptr);
    const std::string hex = server_tools::room_uuid_hex(room);
    ASSERT_TRUE(relay_->send_to_member(hex, 1, relay::MessageKind::Binary, std::string(size, '\x01')));
    auto refused = rt_.block_on(conn->timed_receive());
    ASSERT_TRUE(refused.has_value());
    ASSERT_TRUE(std::holds_alternative<RelayError>(*refused));
    EXPECT_EQ(std::get<RelayError>(*refused).display(), "The WebSocket message exceeded the locally configured limit");
    (void)rt_.block_on(conn->close());
  }
}

// The relay closing the connection ends later sends as a closed socket, not
// as a cancellation (which would escape as an exception and end the task).
TEST_F(WsTest, SendsAfterTheRelayClosedReportTheClosedSocket) {
  const RoomUuid room = new_room(1);
  auto conn = joined(room, std::chrono::seconds(5));
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(relay_->send_to_member(server_tools::room_uuid_hex(room), 1, relay::MessageKind::Close, ""));
  auto end = rt_.block_on(conn->timed_receive());
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(*end));
  for (int i = 0; i < 2; ++i) {
    const crypto::Bytes frame = encode_relay_frame(1, 1, crypto::Bytes{1});
    std::optional<std::expected<void, WsClientError>> sent;
    try {
      sent = rt_.block_on(conn->send_message(frame));
    } catch (const std::exception& e) {
      FAIL() << "the send threw: " << e.what();
    }
    ASSERT_FALSE(sent->has_value());
    EXPECT_EQ(sent->error().kind(), WsClientError::Kind::SocketClosed);
    EXPECT_EQ(sent->error().display(), "Socket closed too early");
  }
}

// The client ends its connections with a close frame, also after a receive
// was cut off by its deadline (as the manager cuts off its reader).
TEST_F(WsTest, CloseSendsACloseFrameAlsoAfterACutOffReceive) {
  for (const bool cut_off : {false, true}) {
    SCOPED_TRACE(cut_off);
    const RoomUuid room = new_room(1);
    auto conn = joined(room, std::chrono::milliseconds(200));
    ASSERT_NE(conn, nullptr);
    if (cut_off) {
      auto timed_out = rt_.block_on(conn->timed_receive());
      ASSERT_FALSE(timed_out.has_value());
    }
    conn->set_duration(std::chrono::seconds(10));
    auto closed = rt_.block_on(conn->close());
    EXPECT_TRUE(closed.has_value()) << closed.error().display();
    EXPECT_EQ(close_codes(room), std::vector<std::uint16_t>{1000});
  }
}

// The close hands back once the relay's close frame has arrived: a relay that
// answers the close frame but holds its close_notify and its FIN back does
// not hold the close up. The shutdown then goes on without the dropped
// connection object and, once the relay's bytes flow again, ends cleanly
// (the relay sees a normal close). With a read left pending (as the
// session's reader leaves it), that read's bytes go to the close; without
// one, the close reads the relay's close frame itself.
TEST_F(WsTest, CloseReturnsAtTheRelaysCloseFrame) {
  for (const bool pending_read : {true, false}) {
    SCOPED_TRACE(pending_read);
    const RoomUuid room = new_room(1);
    HoldingProxy proxy(relay_->port());
    auto conn = joined(room, std::chrono::milliseconds(100), proxy.port());
    ASSERT_NE(conn, nullptr);
    if (pending_read) {
      ASSERT_FALSE(rt_.block_on(conn->timed_receive()).has_value());
    }
    // A close waited to its end would take this long.
    conn->set_duration(std::chrono::seconds(120));
    proxy.pass_relay_records(1);
    auto closing = asio::co_spawn(asio::make_strand(rt_.executor()), conn->close(), asio::use_future);
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the close waited for the relay's close_notify or FIN";
    auto closed = closing.get();
    EXPECT_TRUE(closed.has_value()) << closed.error().display();
    EXPECT_TRUE(conn->end_of_stream());
    conn.reset();
    proxy.release();
    EXPECT_EQ(close_codes(room), std::vector<std::uint16_t>{1000});
  }
}

// Without the relay's close frame the close hands back after its reply wait,
// or after the connection's limit when that is shorter; the shutdown left
// running closes the socket at the connection's limit.
TEST_F(WsTest, CloseWithoutTheRelaysAnswerEndsAtTheShorterOfReplyWaitAndLimit) {
  struct Case {
    async::Duration reply_wait;
    async::Duration limit;
    async::Duration waited;
  };
  const std::vector<Case> cases = {
      {std::chrono::milliseconds(100), std::chrono::seconds(1), std::chrono::milliseconds(100)},
      {kCloseReplyWait, std::chrono::milliseconds(200), std::chrono::milliseconds(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waited.count());
    const RoomUuid room = new_room(1);
    HoldingProxy proxy(relay_->port());
    auto conn = joined(room, std::chrono::milliseconds(100), proxy.port(), c.reply_wait);
    ASSERT_NE(conn, nullptr);
    ASSERT_FALSE(rt_.block_on(conn->timed_receive()).has_value());
    conn->set_duration(c.limit);
    proxy.hold_client_bytes();
    auto closed = rt_.block_on(conn->close());
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind(), WsClientError::Kind::OperationTimedOut);
    EXPECT_EQ(closed.error().waited(), c.waited);
    conn.reset();
    for (int i = 0; i < 2000 && !proxy.client_ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(proxy.client_ended()) << "the shutdown outlived the connection's limit";
  }
}

// An operation drops its connection as soon as the close returns, while the
// TLS and TCP shutdown may still be under way: the shutdown goes on without
// the dropped object and the relay sees members that closed normally.
TEST_F(WsTest, ConnectionDroppedRightAfterItsCloseEndsCleanly) {
  for (const bool pending_read : {true, false}) {
    SCOPED_TRACE(pending_read);
    const RoomUuid room = new_room(2);
    const std::string hex = server_tools::room_uuid_hex(room);
    auto conns = members(room, 2, std::chrono::milliseconds(100));
    ASSERT_EQ(conns.size(), 2u);
    for (auto& conn : conns) {
      if (pending_read) {
        ASSERT_FALSE(rt_.block_on(conn->timed_receive()).has_value());
      }
      conn->set_duration(std::chrono::seconds(10));
      auto closed = rt_.block_on(conn->close());
      EXPECT_TRUE(closed.has_value()) << closed.error().display();
      EXPECT_TRUE(conn->end_of_stream());
      conn.reset();
    }
    for (int i = 0; i < 500 && (relay_->closed_members(hex).size() < 2 || relay_->member_count(hex) != 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(relay_->member_count(hex), 0u);
    const auto ends = relay_->closed_members(hex);
    ASSERT_EQ(ends.size(), 2u);
    for (const auto& end : ends) EXPECT_EQ(end.code, 1000);
  }
}

// A process that exits right after a close has handed back, while the
// shutdown still waits for the relay's close_notify: the shutdown is cut
// short and has freed its stream before exit reaches the handlers registered
// ahead of the first close (the library's statics, OpenSSL's cleanup). The
// child's own exit handler, registered first and so run last, reports what
// it finds through the exit code.
TEST_F(WsTest, ExitCutsShortTheShutdownsStillRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto exit_right_after_a_close = [this] {
    std::atexit([] { _exit(detached_shutdowns_running() == 0 ? 0 : 3); });
    const RoomUuid room = new_room(1);
    HoldingProxy proxy(relay_->port());
    auto conn = joined(room, std::chrono::seconds(120), proxy.port());
    if (!conn) _exit(4);
    proxy.pass_relay_records(1);
    if (!rt_.block_on(conn->close()) || detached_shutdowns_running() != 1) _exit(5);
    conn.reset();
    std::exit(0);
  };
  EXPECT_EXIT(exit_right_after_a_close(), ::testing::ExitedWithCode(0), "");
}

// An io_context run by two threads, stopped and joined when it goes.
struct TwoThreadContext {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
  std::vector<std::thread> threads;
  TwoThreadContext() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ctx.run(); });
  }
  ~TwoThreadContext() {
    work.reset();
    ctx.stop();
    for (auto& t : threads) t.join();
  }
};

// A receive cut off by its deadline leaves its read running on the strand of
// the task that started it. A task on another strand that then sends and
// closes (as the manager takes the connection over from the set-up) must not
// touch the stream beside that read: while a handler holds the read's strand,
// the send waits, though the connection's other thread is free; once the
// strand is free, the send goes out and the close ends the connection
// normally. Member 1 lives on a context of its own, run by two threads.
TEST_F(WsTest, SendAndCloseFromAnotherTaskRunOnTheStrandOfTheReadLeftRunning) {
  const RoomUuid room = new_room(2);
  TwoThreadContext two;
  const asio::any_io_executor read_strand = asio::make_strand(two.ctx.get_executor());
  const asio::any_io_executor other_strand = asio::make_strand(two.ctx.get_executor());
  auto on = [](const asio::any_io_executor& ex, auto task) {
    return asio::co_spawn(ex, std::move(task), asio::use_future).get();
  };

  auto ws1 = on(read_strand, connect_with_retry(address(room, 20, 0, 2), fast_timings()));
  ASSERT_TRUE(ws1.has_value()) << ws1.error().display();
  auto a = std::make_unique<RelayConnection>(std::move(*ws1), std::chrono::milliseconds(200));
  auto ws2 = rt_.block_on(connect_with_retry(address(room, 21, 0, 2), fast_timings()));
  ASSERT_TRUE(ws2.has_value()) << ws2.error().display();
  RelayConnection b(std::move(*ws2), std::chrono::seconds(10));
  ASSERT_TRUE(rt_.block_on(b.timed_receive()).has_value());
  // The party list, then a receive cut off on the read's strand.
  ASSERT_TRUE(on(read_strand, a->timed_receive()).has_value());
  EXPECT_FALSE(on(read_strand, a->timed_receive()).has_value());
  a->set_duration(std::chrono::seconds(10));

  std::atomic<bool> sent{false};
  auto send = [&a, &sent]() -> asio::awaitable<bool> {
    const crypto::Bytes frame = encode_relay_frame(1, 2, crypto::Bytes{5});
    auto r = co_await a->send_message(frame);
    sent = true;
    co_return r.has_value();
  };
  std::promise<void> release;
  std::promise<void> holding;
  asio::post(read_strand, [&holding, released = release.get_future()] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();
  std::future<bool> sending = asio::co_spawn(other_strand, send(), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(sent.load()) << "the send ran beside the read";
  release.set_value();
  EXPECT_TRUE(sending.get());

  auto frame = rt_.block_on(b.timed_receive());
  ASSERT_TRUE(frame.has_value()) << frame.error().display();
  auto closed = on(other_strand, a->close());
  EXPECT_TRUE(closed.has_value()) << closed.error().display();
  EXPECT_EQ(close_codes(room), std::vector<std::uint16_t>{1000});
}

// Frames that nobody takes do not extend the wait: with the relay replaying
// a stored frame every 50 ms for 30 s, a receive loop with a 600 ms limit and
// no progress ends with the time-out long before the replays do.
TEST_F(WsTest, ReplayedFramesDoNotExtendTheReceiveLimit) {
  const RoomUuid room = new_room(2);
  const auto limit = std::chrono::milliseconds(600);
  auto conns = members(room, 2, limit);
  ASSERT_EQ(conns.size(), 2u);
  const std::string hex = server_tools::room_uuid_hex(room);
  relay_->set_forwarding(relay::Forwarding::Store);
  ASSERT_TRUE(rt_.block_on(conns[1]->send_message(encode_relay_frame(2, 1, crypto::Bytes{9}))).has_value());
  bool stored = false;
  for (int i = 0; i < 500 && !stored; ++i) {
    stored = relay_->trickle_stored(hex, 1, std::chrono::milliseconds(50), 600);
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stored);
  auto loop = [](RelayConnection& c) -> asio::awaitable<std::pair<std::size_t, bool>> {
    std::size_t frames = 0;
    for (;;) {
      auto item = co_await c.timed_receive();
      if (!item) co_return std::pair<std::size_t, bool>(frames, true);
      if (!std::holds_alternative<RelayFrame>(*item)) co_return std::pair<std::size_t, bool>(frames, false);
      ++frames;
    }
  };
  conns[0]->set_duration(limit);
  const auto start = Clock::now();
  const auto [frames, timed_out] = rt_.block_on(loop(*conns[0]));
  const auto waited = Clock::now() - start;
  EXPECT_TRUE(timed_out);
  EXPECT_GE(frames, 1u);
  EXPECT_GE(waited, limit);
  // The replays would go on for 30 s.
  EXPECT_LT(waited, std::chrono::seconds(15));
  // Progress restarts the limit.
  conns[0]->account()->mark_progress();
  EXPECT_GT(conns[0]->account()->last_progress(), start);
}

TEST_F(WsTest, MessagesAboveFourMebibytesAreRefusedOnReceipt) {
  const RoomUuid room = new_room(1);
  auto conn = joined(room, std::chrono::seconds(10));
  ASSERT_NE(conn, nullptr);
  const std::string hex = server_tools::room_uuid_hex(room);
  const crypto::Bytes at_limit(kWsMaxMessage - 9, 0x5a);
  ASSERT_EQ(relay_frame_size(at_limit.size()), kWsMaxMessage);
  ASSERT_TRUE(relay_->send_to_member(hex, 1, relay::MessageKind::Binary, as_string(encode_relay_frame(1, 1, at_limit))));
  crypto::Bytes over = at_limit;
  over.push_back(0x5a);
  ASSERT_TRUE(relay_->send_to_member(hex, 1, relay::MessageKind::Binary, as_string(encode_relay_frame(1, 1, over))));

  auto ok = rt_.block_on(conn->timed_receive());
  ASSERT_TRUE(ok.has_value() && std::holds_alternative<RelayFrame>(*ok));
  EXPECT_EQ(std::get<RelayFrame>(*ok).payload.size(), at_limit.size());
  auto refused = rt_.block_on(conn->timed_receive());
  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(std::holds_alternative<RelayError>(*refused));
  EXPECT_NE(std::get<RelayError>(*refused).get_if<RelayError::WebSocketError>(), nullptr);
}

// A completed send is progress: sends completing while a receive waits never
// end it early and move its deadline to one limit after the last of them;
// once the sends stop, the receive ends at that deadline.
TEST_F(WsTest, SendsMoveAPendingReceiveDeadlineLater) {
  const RoomUuid room = new_room(2);
  const auto limit = std::chrono::milliseconds(400);
  auto conns = members(room, 2, limit);
  ASSERT_EQ(conns.size(), 2u);
  RelayConnection& a = *conns[0];

  // Member 1 waits for a frame that never comes while it sends three frames
  // to member 2 (who never reads), 100 ms apart; the last send starts after
  // 300 ms at the earliest.
  struct Timeline {
    Clock::time_point start;
    Clock::time_point last_send_started;
    Clock::time_point last_send_ended;
    Clock::time_point receive_ended;
    bool timed_out = false;
    int sends_ok = 0;
  };
  auto run = [](RelayConnection& c, Timeline& tl) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto sender = [&c, &tl, ex]() -> asio::awaitable<int> {
      for (int i = 0; i < 3; ++i) {
        asio::steady_timer t(ex);
        t.expires_after(std::chrono::milliseconds(100));
        co_await t.async_wait(asio::use_awaitable);
        const crypto::Bytes frame = encode_relay_frame(1, 2, crypto::Bytes{1});
        tl.last_send_started = Clock::now();
        auto sent = co_await c.send_message(frame);
        tl.last_send_ended = Clock::now();
        tl.sends_ok += sent ? 1 : 0;
      }
      co_return 0;
    };
    auto receiver = [&c, &tl]() -> asio::awaitable<int> {
      // The receive limit counts from the last progress: restart it here.
      c.set_duration(c.duration());
      tl.start = Clock::now();
      auto item = co_await c.timed_receive();
      tl.receive_ended = Clock::now();
      tl.timed_out = !item.has_value();
      co_return 0;
    };
    (void)co_await async::join_both(receiver(), sender());
  };
  Timeline tl;
  rt_.block_on(run(a, tl));
  EXPECT_EQ(tl.sends_ok, 3);
  EXPECT_TRUE(tl.timed_out) << "nothing was sent to member 1";
  EXPECT_GE(tl.receive_ended - tl.start, limit);
  // Not the limit counted from the start (400 ms): from the last send.
  EXPECT_GE(tl.receive_ended - tl.last_send_started, limit);
  EXPECT_GE(tl.receive_ended - tl.start, limit + std::chrono::milliseconds(300));
  // The sends stopped: the receive ended at the limit after the last one.
  EXPECT_LT(tl.receive_ended - tl.last_send_ended, limit + std::chrono::seconds(2));
}

// Address literals connect without the resolver, names still resolve: each
// attempt reaches the listener on the address it names (the listener closes
// the connection, so the websocket handshake fails after the connection).
TEST_F(WsTest, AttemptReachesTheListenerOfAnAddressOrAName) {
  struct Case {
    const char* listen;
    const char* host;  // the authority's host part
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "[::1]"},
      {"127.0.0.1", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::optional<CountingListener> listener;
    try {
      listener.emplace(1000, 0, c.listen);
    } catch (const boost::system::system_error&) {
      continue;  // no IPv6 loopback on this machine
    }
    const server_tools::Uri uri{"ws", std::string(c.host) + ":" + std::to_string(listener->port()), "/join_room/x"};
    auto ws = rt_.block_on(connect_websocket(uri));
    ASSERT_FALSE(ws.has_value());
    EXPECT_NE(ws.error().code(), asio::error::connection_refused) << ws.error().display();
    EXPECT_EQ(listener->arrivals().size(), 1u);
  }
}

// Nothing listening at an address: the attempt fails with the socket's own
// error, as when the address came from the resolver.
TEST_F(WsTest, AddressWithoutAListenerFailsWithTheRefusal) {
  std::uint16_t port = 0;
  {
    asio::io_context ioc;
    tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const server_tools::Uri uri{"wss", std::string(host) + ":" + std::to_string(port), "/join_room/x"};
    auto ws = rt_.block_on(connect_websocket(uri));
    ASSERT_FALSE(ws.has_value());
    EXPECT_EQ(ws.error().code(), asio::error::connection_refused) << ws.error().display();
    EXPECT_EQ(ws.error().display(), boost::system::error_code(asio::error::connection_refused).message());
  }
}

TEST_F(WsTest, SchemeOtherThanWsOrWssFailsTheAttempt) {
  server_tools::Uri uri{"http", "127.0.0.1:" + std::to_string(relay_->port()), "/join_room/x"};
  auto ws = rt_.block_on(connect_websocket(uri));
  ASSERT_FALSE(ws.has_value());
}

}  // namespace ws_test
}  // namespace velto::executor
