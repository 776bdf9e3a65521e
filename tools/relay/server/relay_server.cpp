/*
 * Runs a TLS relay server on one io_context thread, with hooks that script, record and disturb its
 * behaviour. GET /create_room/{n} allocates a random room id. A WebSocket upgrade on
 * /join_room/... admits a member, and once the room holds n members their binary relay frames are
 * forwarded between them. Each connection is a coroutine chain (serve, join, read_loop, plus a
 * per-member write_loop fed by enqueue). Room state is touched only on the server thread, so hooks
 * either set mutex-guarded switches or run work there through on_server_thread and wait for it.
 * Frames are a kind byte, little-endian 16-bit ids, and a varint-prefixed body.
 */
#include "tools/relay/server/relay_server.hpp"

// GCC 12 reports -Wnull-dereference inside Asio's own executor code after
// inlining (a false positive that the system-header exemption misses).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <charconv>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/rand.h>
#include <openssl/ssl.h>

namespace velto::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using WsStream = websocket::stream<TlsStream>;

namespace {

// Makes each awaited operation return its error in a tuple instead of throwing, so every failure
// below is handled by checking ec.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Upper bound on a request head, buffered bytes included. A longer head makes async_read_until
// fail and the connection ends.
constexpr std::size_t kMaxHead = 16 * 1024;

// Writes one byte for values up to 251. Larger values get a marker 0xFC–0xFF followed by 1 to 4
// little-endian bytes, so 300 becomes FD 2C 01.
void put_varint(std::string& out, std::uint32_t v) {
  auto put_le = [&](int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  if (v <= 251) {
    out += static_cast<char>(v);
  } else if (v <= 0xFF) {
    // 252 to 255 need the two-byte form, because those byte values are themselves markers.
    out += static_cast<char>(0xFC);
    put_le(1);
  } else if (v <= 0xFFFF) {
    out += static_cast<char>(0xFD);
    put_le(2);
  } else if (v <= 0xFFFFFF) {
    out += static_cast<char>(0xFE);
    put_le(3);
  } else {
    out += static_cast<char>(0xFF);
    put_le(4);
  }
}

// Little-endian: 0x0102 is written as 02 01.
void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// Reads a varint at `pos` (any form); false when the input ends early.
bool get_varint(std::string_view in, std::size_t& pos, std::uint32_t& v) {
  if (pos >= in.size()) return false;
  const auto marker = static_cast<std::uint8_t>(in[pos++]);
  if (marker <= 251) {
    v = marker;
    return true;
  }
  // Markers 0xFC to 0xFF give 1 to 4 following bytes. Non-minimal forms such as FC 05 are
  // accepted.
  const std::size_t bytes = marker - 251u;
  // Checked as a difference, so pos never runs past the end.
  if (in.size() - pos < bytes) return false;
  v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[pos + i])) << (8 * i);
  pos += bytes;
  return true;
}

// -1 marks a non-hex character for parse_hex.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex of exactly `bytes` bytes, either case; the decoded bytes or nothing.
std::optional<std::string> parse_hex(std::string_view s, std::size_t bytes) {
  // The exact length is required: 32 digits for a 16-byte room id, 64 for a 32-byte key.
  if (s.size() != 2 * bytes) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const int hi = hex_value(s[2 * i]);
    const int lo = hex_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Always lower case, so a room id parsed from either case maps to the same key in rooms.
std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Allows at most five characters, leading zeros included. from_chars takes no sign for unsigned,
// and the end check refuses trailing text, so "12a" and "-1" both give nothing.
std::optional<unsigned> parse_decimal(std::string_view s, unsigned max) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// Allocates one SSL ex-data slot on first use and reuses it. serve stores a pointer to the
// connection's ALPN record there during the handshake.
int alpn_index() {
  static const int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

// Records the client's offered protocols and picks http/1.1 when offered.
int on_alpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
            void*) {
  // Null outside serve's handshake window, in which case the offer is not recorded.
  auto* record = static_cast<std::string*>(SSL_get_ex_data(ssl, alpn_index()));
  // NOACK lets the handshake go on without a negotiated protocol when http/1.1 is not offered.
  int result = SSL_TLSEXT_ERR_NOACK;
  // The offer is a list of length-prefixed names. A length that runs past the end stops the scan.
  for (unsigned i = 0; i < inlen;) {
    const unsigned len = in[i];
    if (i + 1 + len > inlen) break;
    const std::string_view proto(reinterpret_cast<const char*>(in + i + 1), len);
    if (record != nullptr) {
      // Names are joined by commas, e.g. "h2,http/1.1".
      if (!record->empty()) *record += ',';
      *record += proto;
    }
    // Only the first http/1.1 entry is chosen, and *out points into the client's own buffer.
    if (proto == "http/1.1" && result == SSL_TLSEXT_ERR_NOACK) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(len);
      result = SSL_TLSEXT_ERR_OK;
    }
    i += 1 + len;
  }
  return result;
}

// One item for a member's write_loop. It is a WebSocket message of the given type, a ping or
// close, or Raw bytes written beneath the WebSocket layer.
struct Outgoing {
  enum class Kind { Binary, Text, Ping, Close, Raw } kind;
  std::string bytes;
};

// A joined connection. writing is true while a write_loop runs for it, so at most one write is in
// flight. closed stops further queueing and ends that loop.
struct Member {
  explicit Member(WsStream s) : ws(std::move(s)) {}
  WsStream ws;
  std::uint16_t id = 0;
  std::string key;
  std::deque<Outgoing> queue;
  bool writing = false;
  bool closed = false;
};

// n is the party count fixed at creation. Ids come from next_id and are never reused, and complete
// is set once the party list has gone out.
struct Room {
  std::uint16_t n = 0;
  std::uint16_t next_id = 1;
  bool complete = false;
  std::map<std::uint16_t, std::shared_ptr<Member>> members;
};

// Result of parse_join_target: the room id re-encoded as lower-case hex, plus the raw key bytes.
struct JoinTarget {
  std::string room_hex;  // lower case
  std::string key;       // 32 bytes
};

// /join_room/{32 hex}/{64 hex}?op=..&s=..&t=..&n=..&v=..; an error text when
// the target is not a join address.
std::expected<JoinTarget, std::string> parse_join_target(std::string_view target) {
  // The query is everything after the first '?'; without one it is empty.
  const auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  constexpr std::string_view prefix = "/join_room/";
  if (!path.starts_with(prefix)) return std::unexpected("not a join address");
  path.remove_prefix(prefix.size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::unexpected("missing public key");
  auto room = parse_hex(path.substr(0, slash), 16);
  if (!room) return std::unexpected("invalid room id");
  auto key = parse_hex(path.substr(slash + 1), 32);
  if (!key) return std::unexpected("invalid public key");
  // With repeated keys, emplace keeps the first value. An empty piece, as in "a=1&&b=2", has no
  // '=' and is refused.
  std::map<std::string, std::string, std::less<>> params;
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::unexpected("malformed query");
    params.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  // s and v need only be present. op must be non-empty, and t and n must fit in 16 bits.
  for (const char* k : {"op", "s", "t", "n", "v"})
    if (!params.contains(k)) return std::unexpected(std::string("missing query key ") + k);
  if (params["op"].empty()) return std::unexpected("empty operation name");
  if (!parse_decimal(params["t"], 65535) || !parse_decimal(params["n"], 65535))
    return std::unexpected("t and n must be 16-bit numbers");
  // Re-encoding the room id here lets clients write it in either case.
  return JoinTarget{to_hex(*room), std::move(*key)};
}

}  // namespace

// Party-list payload: a varint member count, then each member's 16-bit id followed by its key
// bytes as stored at join.
std::string encode_room_parties(const std::vector<std::pair<std::uint16_t, std::string>>& members) {
  std::string out;
  put_varint(out, static_cast<std::uint32_t>(members.size()));
  for (const auto& [id, key] : members) {
    put_u16(out, id);
    out += key;
  }
  return out;
}

// Relay frame layout is kind byte 1, sender and recipient ids, varint payload length, then the
// payload. From 1 to 2 with payload "ab" this gives 01 01 00 02 00 02 61 62.
std::string encode_relay_frame(std::uint16_t from, std::uint16_t to, const std::string& payload) {
  std::string out;
  out += '\x01';
  put_u16(out, from);
  put_u16(out, to);
  put_varint(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}

// Error frame: kind byte 0, varint length, then the text. relay_frame refuses this kind when a
// client sends it.
std::string encode_error_frame(const std::string& text) {
  std::string out;
  out += '\x00';
  put_varint(out, static_cast<std::uint32_t>(text.size()));
  out += text;
  return out;
}

// Server state shared by all coroutines. It is held by shared_ptr so that the thread lambda keeps
// it alive while the context runs.
struct RelayServer::Impl : std::enable_shared_from_this<RelayServer::Impl> {
  explicit Impl(RelayConfig c) : config(std::move(c)) {}

  RelayConfig config;
  // Declared before the context so that it outlives every stream.
  ssl::context tls{ssl::context::tls_server};
  // Run by one thread only, which is why rooms and the other server-thread maps need no lock.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::uint16_t port = 0;
  bool running = false;

  // Touched only on the server's thread.
  std::map<std::string, Room> rooms;
  // Connections accepted while silent are kept open and never served.
  std::vector<tcp::socket> silent_sockets;
  // Pre-upgrade TLS streams, held weakly so that shutdown_all can close those still alive.
  std::vector<std::weak_ptr<TlsStream>> open_streams;

  // Shared with the test hooks.
  mutable std::mutex mutex;
  std::deque<ScriptedReply> script;
  std::vector<RecordedRequest> log;
  bool silent = false;
  bool allow_duplicate_keys = false;
  Forwarding forwarding = Forwarding::Forward;
  // Touched only on the server's thread.
  std::map<std::string, std::vector<std::pair<std::uint16_t, std::string>>> stored;
  // Close codes per room, appended by read_loop and never cleared.
  std::map<std::string, std::vector<ClosedMember>> closed;

  // Runs f on the server thread and blocks until its result arrives. The task lives in this frame,
  // which is fine because the caller waits for it. The context must be running, and a call from
  // the server thread itself would wait forever.
  template <class F>
  auto on_server_thread(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(ioc, [&task] { task(); });
    return result.get();
  }

  // Exceptions from a spawned coroutine are dropped, so a throwing handler just ends that
  // coroutine.
  void spawn(asio::awaitable<void> a) {
    asio::co_spawn(ioc, std::move(a), [](const std::exception_ptr&) {});
  }

  // Ends only once the acceptor is closed, as shutdown_all does; other accept errors are retried.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      // The silent switch is read per connection, so changing it affects only later accepts.
      bool quiet;
      {
        std::lock_guard lock(mutex);
        quiet = silent;
      }
      if (quiet) {
        // Keeping the socket holds the TCP connection open, so a client's connect succeeds but its
        // TLS handshake gets no answer.
        silent_sockets.push_back(std::move(socket));
        continue;
      }
      spawn(serve(std::move(socket)));
    }
  }

  // keep_alive false adds Connection: close, and prepare_payload sets Content-Length from the
  // body.
  static http::response<http::string_body> make_response(unsigned status, std::string body,
                                                         std::optional<std::string> content_type, bool keep_alive) {
    http::response<http::string_body> res;
    res.version(11);
    res.result(status);
    // Beast has no reason phrase for unknown codes, so a scripted status such as 599 gets
    // "Status".
    if (res.reason().empty()) res.reason("Status");
    if (content_type) res.set(http::field::content_type, *content_type);
    res.keep_alive(keep_alive);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  // Per-connection coroutine. It runs the TLS handshake, then a loop of header-only HTTP requests
  // until one upgrades to WebSocket or the connection ends.
  asio::awaitable<void> serve(tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto stream = std::make_shared<TlsStream>(std::move(socket), tls);
    // Prunes dead entries before adding, so the list does not grow with every connection.
    std::erase_if(open_streams, [](const std::weak_ptr<TlsStream>& w) { return w.expired(); });
    open_streams.push_back(stream);
    std::string alpn;
    // Points on_alpn at this local string for the handshake only. The slot is cleared right after,
    // while alpn is still in scope.
    SSL_set_ex_data(stream->native_handle(), alpn_index(), &alpn);
    // 30 seconds for the handshake; each request head then gets 60.
    beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(30));
    auto [hs_ec] = co_await stream->async_handshake(ssl::stream_base::server, use_tuple);
    SSL_set_ex_data(stream->native_handle(), alpn_index(), nullptr);
    if (hs_ec) co_return;

    std::string raw;
    for (;;) {
      beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(60));
      // raw may keep bytes past the head, such as a pipelined request, and the next turn reads
      // those first.
      auto [ec, n] = co_await asio::async_read_until(*stream, asio::dynamic_buffer(raw, kMaxHead), "\r\n\r\n", use_tuple);
      if (ec) co_return;
      const std::string head = raw.substr(0, n);
      raw.erase(0, n);

      // The parser sees only the head, so any request that announces a body is not done after it.
      http::request_parser<http::empty_body> parser;
      beast::error_code pec;
      parser.put(asio::buffer(head), pec);
      if (pec || !parser.is_header_done()) {
        auto res = make_response(400, "malformed request\n", "text/plain", false);
        co_await http::async_write(*stream, res, use_tuple);
        co_return;
      }
      const bool has_body = !parser.is_done();
      auto req = parser.release();
      {
        std::lock_guard lock(mutex);
        // Logged before any refusal, body-bearing requests included, together with the ALPN offer
        // seen at handshake.
        log.push_back({std::string(std::string_view(req.method_string())), std::string(std::string_view(req.target())),
                       head, alpn});
      }
      if (has_body) {
        auto res = make_response(400, "requests carry no body here\n", "text/plain", false);
        co_await http::async_write(*stream, res, use_tuple);
        co_return;
      }
      // join takes over the stream, and serve ends here either way.
      if (websocket::is_upgrade(req)) {
        co_await join(std::move(stream), std::move(req));
        co_return;
      }
      const std::string_view target(req.target());
      std::optional<http::response<http::string_body>> res;
      bool hang = false;
      if (target.starts_with("/create_room/")) {
        std::optional<ScriptedReply> scripted;
        {
          std::lock_guard lock(mutex);
          // Each /create_room/ request takes the next scripted reply, if any, instead of the
          // normal path.
          if (!script.empty()) {
            scripted = std::move(script.front());
            script.pop_front();
          }
        }
        if (scripted) {
          hang = scripted->hang;
          res = make_response(scripted->status, std::move(scripted->body), scripted->content_type, req.keep_alive());
        } else {
          res = create_room(req);
        }
      } else {
        res = make_response(404, "not found\n", "text/plain", req.keep_alive());
      }
      // No response is written. The 60-second deadline set at the top of the loop still bounds the
      // wait below.
      if (hang) {
        // Wait for the client to give up and close.
        std::string sink;
        co_await asio::async_read_until(*stream, asio::dynamic_buffer(sink, kMaxHead), "\r\n\r\n\r\n", use_tuple);
        co_return;
      }
      auto [wec, wn] = co_await http::async_write(*stream, *res, use_tuple);
      // Write errors and non-keep-alive requests end with a TLS shutdown.
      if (wec || !res->keep_alive()) {
        co_await stream->async_shutdown(use_tuple);
        co_return;
      }
    }
  }

  // Allocates a room for GET /create_room/{n} with 1 ≤ n ≤ kMaxRoomSize. It answers with the new
  // id as 32 lower-case hex digits.
  http::response<http::string_body> create_room(const http::request<http::empty_body>& req) {
    const bool ka = req.keep_alive();
    if (req.method() != http::verb::get) return make_response(405, "method not allowed\n", "text/plain", ka);
    if (config.api_key) {
      // Header values arrive without trailing blanks, so an empty key reads
      // as "Bearer".
      std::string expected = "Bearer " + *config.api_key;
      while (!expected.empty() && (expected.back() == ' ' || expected.back() == '\t')) expected.pop_back();
      const std::string_view auth = req[http::field::authorization];
      // Compared exactly, so the scheme word's case and spacing must match.
      if (auth != expected) return make_response(401, "invalid API key\n", "text/plain", ka);
    }
    std::string_view n_text(req.target());
    n_text.remove_prefix(std::string_view("/create_room/").size());
    // The rest of the target must be digits only; a query string there makes it invalid.
    const auto n = parse_decimal(n_text, kMaxRoomSize);
    if (!n || *n == 0) return make_response(400, "invalid number of parties\n", "text/plain", ka);
    std::string id(16, '\0');
    // Draws fresh 16-byte ids until one is unused.
    do {
      if (RAND_bytes(reinterpret_cast<unsigned char*>(id.data()), 16) != 1)
        return make_response(500, "no randomness\n", "text/plain", ka);
    } while (rooms.contains(to_hex(id)));
    const std::string hex = to_hex(id);
    // The room exists with no members until joins arrive.
    rooms[hex].n = static_cast<std::uint16_t>(*n);
    return make_response(200, hex, "text/plain", ka);
  }

  // Plain HTTP refusal before any upgrade, followed by TLS shutdown.
  asio::awaitable<void> reject(TlsStream& stream, unsigned status, std::string text) {
    auto res = make_response(status, text + "\n", "text/plain", false);
    co_await http::async_write(stream, res, use_tuple);
    co_await stream.async_shutdown(use_tuple);
  }

  // Why this key cannot join this room now, or nothing.
  std::optional<std::pair<unsigned, std::string>> join_refusal(const std::string& room_hex, const std::string& key) {
    // room_hex is already lower case from parse_join_target. Of the checks, only the duplicate
    // switch is read under the lock.
    const auto it = rooms.find(room_hex);
    if (it == rooms.end()) return std::pair<unsigned, std::string>{404, "unknown room"};
    const Room& room = it->second;
    // Once the party list has gone out, the room takes nobody: a newcomer
    // would wait for a list that never comes, also after a member has left.
    if (room.complete || room.members.size() >= room.n)
      return std::pair<unsigned, std::string>{409, "the room is full"};
    bool duplicates;
    {
      std::lock_guard lock(mutex);
      duplicates = allow_duplicate_keys;
    }
    // Unless duplicates are allowed, the key is compared as raw bytes with every current member's
    // key.
    if (!duplicates)
      for (const auto& [id, m] : room.members)
        if (m->key == key) return std::pair<unsigned, std::string>{409, "this key has already joined the room"};
    return std::nullopt;
  }

  // Checks address and room as HTTP, upgrades, then checks the room again. It registers the
  // member, sends the party list once the room fills, and relays the member's frames until it
  // disconnects.
  asio::awaitable<void> join(std::shared_ptr<TlsStream> stream, http::request<http::empty_body> req) {
    auto target = parse_join_target(std::string_view(req.target()));
    if (!target) {
      // Only a non-join path is a 404; a malformed join address is a 400.
      co_await reject(*stream, target.error() == "not a join address" ? 404 : 400, target.error());
      co_return;
    }
    if (auto refusal = join_refusal(target->room_hex, target->key)) {
      co_await reject(*stream, refusal->first, refusal->second);
      co_return;
    }
    // The TLS stream moves into the WebSocket stream, so this shared_ptr's object and its weak
    // entry in open_streams go dead.
    auto member = std::make_shared<Member>(WsStream(std::move(*stream)));
    stream.reset();  // moved from; the member owns the connection now
    WsStream& ws = member->ws;
    // The idle timeout from the suggested WebSocket settings takes over from the TCP deadline.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kMaxMessage);
    // Each message goes out as one frame.
    ws.auto_fragment(false);
    auto [aec] = co_await ws.async_accept(req, use_tuple);
    if (aec) co_return;
    // The room may have changed while the handshake ran.
    if (auto refusal = join_refusal(target->room_hex, target->key)) {
      // A refusal after the upgrade goes out as an error frame, then a policy close.
      ws.binary(true);
      const std::string frame = encode_error_frame(refusal->second);
      co_await ws.async_write(asio::buffer(frame), use_tuple);
      co_await ws.async_close(websocket::close_code::policy_error, use_tuple);
      co_return;
    }
    Room& room = rooms[target->room_hex];
    // Ids start at 1 and only increase, so an id once used is never given to a later member.
    member->id = room.next_id++;
    member->key = target->key;
    room.members[member->id] = member;
    // Fires once per room, because complete blocks later joins and a second list.
    if (!room.complete && room.members.size() == room.n) {
      room.complete = true;
      std::vector<std::pair<std::uint16_t, std::string>> list;
      for (const auto& [id, m] : room.members) list.emplace_back(id, m->key);
      const std::string payload = encode_room_parties(list);
      // Each member gets the same list in a relay frame from kServerRelayId, addressed to its own
      // id.
      for (const auto& [id, m] : room.members)
        enqueue(m, {Outgoing::Kind::Binary, encode_relay_frame(kServerRelayId, id, payload)});
    }
    // leave runs however read_loop ends.
    co_await read_loop(target->room_hex, member);
    leave(target->room_hex, member);
  }

  asio::awaitable<void> read_loop(const std::string& room_hex, std::shared_ptr<Member> m) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await m->ws.async_read(buffer, use_tuple);
      if (ec) {
        // Uses the peer's close code when the peer closed cleanly, else 1006 (abnormal closure).
        const std::uint16_t code = ec == websocket::error::closed ? static_cast<std::uint16_t>(m->ws.reason().code)
                                                                  : std::uint16_t{1006};
        closed[room_hex].push_back(ClosedMember{m->id, code});
        co_return;
      }
      std::string data = beast::buffers_to_string(buffer.data());
      // Emptied so that the next read starts fresh.
      buffer.consume(buffer.size());
      // Text messages are answered with an error frame and not forwarded.
      if (!m->ws.got_binary()) {
        enqueue(m, {Outgoing::Kind::Binary, encode_error_frame("Only binary messages are relayed")});
        continue;
      }
      relay_frame(room_hex, m, std::move(data));
    }
  }

  // Validates a client frame and either forwards it unchanged to its recipient or stores it when
  // forwarding is Store. Problems go back to the sender as error frames.
  void relay_frame(const std::string& room_hex, const std::shared_ptr<Member>& m, std::string data) {
    auto error = [&](std::string text) { enqueue(m, {Outgoing::Kind::Binary, encode_error_frame(text)}); };
    const auto it = rooms.find(room_hex);
    // The room can be gone after its last member left, in which case the frame is dropped.
    if (it == rooms.end()) return;
    Room& room = it->second;
    if (data.empty()) return error("Malformed frame: empty message");
    if (data[0] == '\x00') return error("Clients may only send relay frames");
    if (data[0] != '\x01') return error("Malformed frame: unknown kind");
    // At least five bytes: the kind plus two 16-bit ids.
    if (data.size() < 5) return error("Malformed frame: too short");
    auto u16 = [&](std::size_t at) {
      return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[at]) |
                                        (static_cast<std::uint8_t>(data[at + 1]) << 8));
    };
    const std::uint16_t from = u16(1);
    const std::uint16_t to = u16(3);
    std::size_t pos = 5;
    std::uint32_t len = 0;
    // Only a short payload is refused, such as length 3 with one byte left. Bytes after the
    // payload are not checked.
    if (!get_varint(data, pos, len) || data.size() - pos < len) return error("Malformed frame: payload length");
    // A sender cannot speak for another id.
    if (from != m->id)
      return error("Frame sender " + std::to_string(from) + " is not this connection's relay id " +
                   std::to_string(m->id));
    if (!room.complete) return error("The room is not complete yet");
    const auto target = room.members.find(to);
    if (target == room.members.end() || to == m->id) {
      // Ids from 1 to next_id − 1 were handed out, so a missing one has left and the frame is
      // dropped silently. Sending to oneself, to 0, or to an id never given is an error.
      if (to != m->id && to != 0 && to < room.next_id) return;  // the recipient has left
      return error("Unknown recipient " + std::to_string(to));
    }
    Forwarding policy;
    {
      std::lock_guard lock(mutex);
      policy = forwarding;
    }
    if (policy == Forwarding::Store) {
      // The whole frame, header included, is kept for trickle_stored and not delivered.
      stored[room_hex].emplace_back(to, std::move(data));
      return;
    }
    enqueue(target->second, {Outgoing::Kind::Binary, std::move(data)});
  }

  // Sends stored frames to one member, one per interval, count times in all, cycling through them.
  // It stops early if the timer fails or the member is gone. frames must not be empty, since i %
  // frames.size() divides by its size.
  asio::awaitable<void> trickle(std::string room_hex, std::uint16_t id, std::vector<std::string> frames,
                                std::chrono::milliseconds every, std::size_t count) {
    asio::steady_timer timer(ioc);
    for (std::size_t i = 0; i < count; ++i) {
      timer.expires_after(every);
      auto [ec] = co_await timer.async_wait(use_tuple);
      if (ec) co_return;
      auto m = find_member(room_hex, id);
      if (!m) co_return;
      enqueue(m, {Outgoing::Kind::Binary, frames[i % frames.size()]});
    }
  }

  // Marks the member closed so enqueue drops its output. It is removed only if the room's slot
  // still holds this same member.
  void leave(const std::string& room_hex, const std::shared_ptr<Member>& m) {
    m->closed = true;
    const auto it = rooms.find(room_hex);
    if (it == rooms.end()) return;
    const auto mit = it->second.members.find(m->id);
    if (mit != it->second.members.end() && mit->second == m) it->second.members.erase(mit);
    // Incomplete rooms stay even when empty, so they can still be joined. Complete ones go once
    // their last member leaves.
    if (it->second.complete && it->second.members.empty()) rooms.erase(it);
  }

  // Starts a write_loop only when none is running; a running loop picks up items queued meanwhile.
  void enqueue(const std::shared_ptr<Member>& m, Outgoing o) {
    if (m->closed) return;
    m->queue.push_back(std::move(o));
    if (!m->writing) {
      m->writing = true;
      spawn(write_loop(m));
    }
  }

  // Drains the queue one item at a time, so writes never overlap. On a write error the member is
  // marked closed, and items left in the queue are never sent.
  asio::awaitable<void> write_loop(std::shared_ptr<Member> m) {
    while (!m->queue.empty() && !m->closed) {
      Outgoing o = std::move(m->queue.front());
      m->queue.pop_front();
      beast::error_code ec;
      switch (o.kind) {
        case Outgoing::Kind::Binary:
        case Outgoing::Kind::Text: {
          m->ws.binary(o.kind == Outgoing::Kind::Binary);
          auto [e, n] = co_await m->ws.async_write(asio::buffer(o.bytes), use_tuple);
          ec = e;
          break;
        }
        case Outgoing::Kind::Ping: {
          // Ping payloads are cut to ping_data's fixed capacity.
          websocket::ping_data data(o.bytes.substr(0, websocket::ping_data::static_capacity));
          auto [e] = co_await m->ws.async_ping(data, use_tuple);
          ec = e;
          break;
        }
        case Outgoing::Kind::Close: {
          auto [e] = co_await m->ws.async_close(websocket::close_code::normal, use_tuple);
          ec = e;
          break;
        }
        case Outgoing::Kind::Raw: {
          // Raw bytes skip WebSocket framing and go straight onto the TLS stream.
          auto [e, n] = co_await asio::async_write(m->ws.next_layer(), asio::buffer(o.bytes), use_tuple);
          ec = e;
          break;
        }
      }
      if (ec) m->closed = true;
    }
    // Cleared after the loop, so the next enqueue starts a new one.
    m->writing = false;
  }

  // Accepts the room id in either case, matching the lower-case keys of rooms.
  std::shared_ptr<Member> find_member(const std::string& room_hex, std::uint16_t id) {
    std::string lower;
    for (const char c : room_hex) lower += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    const auto it = rooms.find(lower);
    if (it == rooms.end()) return nullptr;
    const auto mit = it->second.members.find(id);
    return mit == it->second.members.end() ? nullptr : mit->second;
  }

  // Closing the sockets fails pending reads and writes, so the coroutines end and the context can
  // stop.
  void shutdown_all() {
    beast::error_code ignored;
    acceptor.close(ignored);
    for (auto& s : silent_sockets) s.close(ignored);
    for (auto& [hex, room] : rooms)
      for (auto& [id, m] : room.members) beast::get_lowest_layer(m->ws).socket().close(ignored);
    for (auto& w : open_streams)
      if (auto s = w.lock()) beast::get_lowest_layer(*s).socket().close(ignored);
  }
};

// Impl is shared so that the server thread can hold it too.
RelayServer::RelayServer(RelayConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}

// Shuts down and joins the thread if the server is running.
RelayServer::~RelayServer() { stop(); }

// Configures TLS at 1.2 and up, binds and listens, then starts the single server thread. A second
// call while running does nothing, and setup errors come back as text.
std::expected<void, std::string> RelayServer::start() {
  Impl& s = *impl_;
  if (s.running) return {};
  try {
    s.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    s.tls.use_certificate_chain_file(s.config.cert_file);
    s.tls.use_private_key_file(s.config.key_file, ssl::context::pem);
    SSL_CTX_set_alpn_select_cb(s.tls.native_handle(), &on_alpn, nullptr);
    // No TLS 1.3 session tickets: clients never resume (each connection makes
    // a full handshake), so issuing them would only cost both sides a
    // session encoding and a record per connection.
    SSL_CTX_set_num_tickets(s.tls.native_handle(), 0);
    const tcp::endpoint ep(asio::ip::make_address(s.config.address), s.config.port);
    s.acceptor.open(ep.protocol());
    s.acceptor.set_option(asio::socket_base::reuse_address(true));
    s.acceptor.bind(ep);
    s.acceptor.listen();
    // Read back, so a configured port of 0 reports the port the system picked.
    s.port = s.acceptor.local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Queued before the thread exists; it begins once run() is called.
  s.spawn(s.accept_loop());
  s.running = true;
  // The lambda holds its own reference to Impl.
  s.thread = std::thread([impl = impl_] { impl->ioc.run(); });
  return {};
}

// Closes everything on the server thread and waits for that, then stops the context and joins the
// thread.
void RelayServer::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  s.on_server_thread([&s] {
    s.shutdown_all();
    return 0;
  });
  s.ioc.stop();
  s.thread.join();
  s.running = false;
}

// 0 until start has bound the acceptor.
std::uint16_t RelayServer::port() const noexcept { return impl_->port; }

// Appended to the FIFO that /create_room/ requests consume.
void RelayServer::script_create_room(std::vector<ScriptedReply> replies) {
  std::lock_guard lock(impl_->mutex);
  for (auto& r : replies) impl_->script.push_back(std::move(r));
}

// Returns a copy, taken under the lock.
std::vector<RecordedRequest> RelayServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void RelayServer::set_silent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->silent = silent;
}

void RelayServer::set_allow_duplicate_keys(bool allow) {
  std::lock_guard lock(impl_->mutex);
  impl_->allow_duplicate_keys = allow;
}

// Queues a message for a member from another thread. Returns false when the server is not running
// or there is no such member.
bool RelayServer::send_to_member(const std::string& room_hex, std::uint16_t relay_id, MessageKind kind,
                                 std::string bytes) {
  Impl& s = *impl_;
  if (!s.running) return false;
  return s.on_server_thread([&]() {
    auto m = s.find_member(room_hex, relay_id);
    if (!m) return false;
    Outgoing::Kind k = Outgoing::Kind::Binary;
    // Each MessageKind maps onto the outgoing kind of the same name.
    switch (kind) {
      case MessageKind::Binary: k = Outgoing::Kind::Binary; break;
      case MessageKind::Text: k = Outgoing::Kind::Text; break;
      case MessageKind::Ping: k = Outgoing::Kind::Ping; break;
      case MessageKind::Close: k = Outgoing::Kind::Close; break;
    }
    s.enqueue(m, {k, std::move(bytes)});
    return true;
  });
}

// The bytes reach the client without WebSocket framing.
bool RelayServer::send_raw_to_member(const std::string& room_hex, std::uint16_t relay_id, std::string bytes) {
  Impl& s = *impl_;
  if (!s.running) return false;
  return s.on_server_thread([&]() {
    auto m = s.find_member(room_hex, relay_id);
    if (!m) return false;
    s.enqueue(m, {Outgoing::Kind::Raw, std::move(bytes)});
    return true;
  });
}

void RelayServer::set_forwarding(Forwarding forwarding) {
  std::lock_guard lock(impl_->mutex);
  impl_->forwarding = forwarding;
}

// Trickles the frames stored for relay_id in that room, in stored order. Returns false when none
// were stored.
bool RelayServer::trickle_stored(const std::string& room_hex, std::uint16_t relay_id, std::chrono::milliseconds every,
                                 std::size_t count) {
  Impl& s = *impl_;
  if (!s.running) return false;
  return s.on_server_thread([&]() {
    std::vector<std::string> frames;
    if (const auto it = s.stored.find(room_hex); it != s.stored.end())
      for (const auto& [to, frame] : it->second)
        if (to == relay_id) frames.push_back(frame);
    if (frames.empty()) return false;
    s.spawn(s.trickle(room_hex, relay_id, std::move(frames), every, count));
    return true;
  });
}

// Close codes recorded for the room, in the order members disconnected.
std::vector<ClosedMember> RelayServer::closed_members(const std::string& room_hex) const {
  Impl& s = *impl_;
  if (!s.running) return {};
  return s.on_server_thread([&]() {
    const auto it = s.closed.find(room_hex);
    return it == s.closed.end() ? std::vector<ClosedMember>{} : it->second;
  });
}

// 0 for an unknown room, including a complete room removed after its last member left.
std::size_t RelayServer::member_count(const std::string& room_hex) const {
  Impl& s = *impl_;
  if (!s.running) return 0;
  return s.on_server_thread([&]() -> std::size_t {
    const auto it = s.rooms.find(room_hex);
    return it == s.rooms.end() ? 0 : it->second.members.size();
  });
}

}  // namespace velto::relay
