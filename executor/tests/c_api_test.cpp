// The function interface's common machinery: argument conversion, the host
// check, out-pointers, the panic guard, the operation task and its one
// callback, and the library runtime's once-guarded cell.
#include "velto-mpc-infra/async/asio.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "executor/bindings/c_api.hpp"
#include "executor/log.hpp"
#include "executor/lib/runtime.hpp"
#include "executor/testing/ffi_recorder.hpp"

namespace velto::executor {
namespace c_api_test {

namespace asio = boost::asio;
using testing::CallbackRecorder;
using testing::cstr;
using testing::take;

// ---------------------------------------------------------------------------
// Text and array arguments.

TEST(TextArg, FourSteps) {
  struct Case {
    const char* name;
    ConstStr arg;
    std::optional<std::string> text;  // accepted text, or
    std::string context;              // the refusal's context
  };
  static const std::string ascii = "relay.example:443";
  static const std::string multibyte = "k\xc3\xa9y\xe2\x82\xac";
  static const std::string ff_fe = "\xff\xfe";
  static const std::string cut = "ab\xe2\x82";
  static const std::string surrogate = "ab\xed\xa0\x80";
  // Length zero yields empty text whatever the pointer, null or not. A null pointer with a nonzero
  // length is refused before any UTF-8 check. Each UTF-8 refusal reports the index of the byte
  // where decoding failed.
  const std::vector<Case> cases = {
      {"len 0, null", ConstStr{nullptr, 0}, std::string(), ""},
      {"len 0, pointer", ConstStr{reinterpret_cast<const uint8_t*>("zz"), 0}, std::string(), ""},
      {"ascii", cstr(ascii), ascii, ""},
      {"multi-byte", cstr(multibyte), multibyte, ""},
      {"null, len 5", ConstStr{nullptr, 5}, std::nullopt, "Received a slice with null pointer, but length: 5"},
      {"FF FE", cstr(ff_fe), std::nullopt,
       "Received a str expected to be UTF8 but invalid: invalid utf-8 sequence of 1 bytes from index 0"},
      {"ends inside a character", cstr(cut), std::nullopt,
       "Received a str expected to be UTF8 but invalid: incomplete utf-8 byte sequence from index 2"},
      {"surrogate", cstr(surrogate), std::nullopt,
       "Received a str expected to be UTF8 but invalid: invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const auto& c : cases) {
    // Every refusal carries the kind passed here, InvalidApiKey, and its display puts "Error Kind:
    // Invalid API key, Context: " before the conversion's own message.
    const auto r = ffi::text_arg(c.arg, FfiErrorKind::InvalidApiKey, ffi::kMaxApiKeyLength);
    if (c.text) {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(*r, *c.text) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().kind(), FfiErrorKind::InvalidApiKey) << c.name;
      EXPECT_EQ(r.error().display(), "Error Kind: Invalid API key, Context: " + c.context) << c.name;
    }
  }
}

// The returned text owns its bytes, so changing the caller's buffer after the call leaves the
// result "abc".
TEST(TextArg, OwnedCopyOutlivesTheCaller) {
  std::string caller = "abc";
  const auto r = ffi::text_arg(cstr(caller), FfiErrorKind::InvalidApiKey, ffi::kMaxApiKeyLength);
  caller[0] = 'X';
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "abc");
}

TEST(TextArg, DecoderErrorIsTheContextAlone) {
  const auto r = ffi::decode_arg(cstr("https://h"), FfiErrorKind::InvalidHostUrl, 64, parse_host_authority);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Error Kind: Invalid host URL, Context: Invalid host address: invalid uri character");
  EXPECT_EQ(r.error().debug(),
            "Error { kind: InvalidHostUrl, inner: Some(Decode(InvalidHostAddressError(InvalidUri(InvalidUriChar)))) }");
  // Conversion failures come before the decoder.
  const auto n = ffi::decode_arg(ConstStr{nullptr, 2}, FfiErrorKind::InvalidHostUrl, 64, parse_host_authority);
  // A null pointer with length 2 is reported as NullPointerNonNullLength and no Decode(...)
  // appears, so the decoder never ran.
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().debug(), "Error { kind: InvalidHostUrl, inner: Some(NullPointerNonNullLength { len: 2 }) }");
}

TEST(ArrayArgs, U32AndTextArrays) {
  // Array conversion copies the caller's elements into a vector. The last argument is the most
  // elements accepted.
  const std::uint32_t path[] = {0, 2147483648u, 5};
  // Elements are not range-checked here: 2147483648 is copied unchanged, even though the kind's
  // message names a range ending at (2^31) - 1.
  const auto copied = ffi::u32_array_arg(path, 3, FfiErrorKind::InvalidDerivationElement, 3);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, (std::vector<std::uint32_t>{0, 2147483648u, 5}));
  // A zero length gives an empty vector whether the pointer is null or not.
  for (const std::uint32_t* p : {static_cast<const std::uint32_t*>(nullptr), path}) {
    const auto empty = ffi::u32_array_arg(p, 0, FfiErrorKind::InvalidDerivationElement, 3);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
  }
  // Null with a nonzero length is refused. ffi::refuse turns the error into a result whose code,
  // -11 here, belongs to the InvalidDerivationElement kind.
  const auto refused = ffi::u32_array_arg(nullptr, 3, FfiErrorKind::InvalidDerivationElement, 3);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(take(ffi::refuse(refused.error())).code, -11);
  EXPECT_EQ(refused.error().display(),
            "Error Kind: Invalid derivation path: elements must be between 0 and ((2^31) - 1), Context: Received a "
            "slice with null pointer, but length: 3");

  const ConstStr texts[] = {cstr("a"), cstr("b")};
  // Each element is a ConstStr converted like a single text argument; two elements against a limit
  // of two is accepted.
  EXPECT_EQ(ffi::text_array_arg(texts, 2, FfiErrorKind::InvalidKeygenId, 2)->size(), 2u);
  EXPECT_EQ(ffi::text_array_arg(nullptr, 4, FfiErrorKind::InvalidKeygenId, 2).error().display(),
            "Error Kind: Invalid keygenId, Context: Received a slice with null pointer, but length: 4");
  // The optional variant treats a null pointer as an empty array whatever the length, even the
  // largest 64-bit value, so no length check is made on null. A non-null pointer is still checked
  // against the limit, as the calls with length 3 below show.
  EXPECT_TRUE(ffi::optional_text_array_arg(nullptr, 4, FfiErrorKind::InvalidKeygenId, 2)->empty());
  EXPECT_TRUE(ffi::optional_text_array_arg(nullptr, ~std::uint64_t{0}, FfiErrorKind::InvalidKeygenId, 2)->empty());
  EXPECT_EQ(ffi::optional_text_array_arg(texts, 2, FfiErrorKind::InvalidKeygenId, 2)->size(), 2u);
  // One above the most accepted: refused with the argument's own code, the
  // array untouched.
  const auto u32_over = ffi::u32_array_arg(path, 4, FfiErrorKind::InvalidDerivationElement, 3);
  ASSERT_FALSE(u32_over.has_value());
  EXPECT_EQ(take(ffi::refuse(u32_over.error())).code, -11);
  EXPECT_EQ(u32_over.error().debug(),
            "Error { kind: InvalidDerivationElement, inner: Some(ArrayTooLong { len: 4, max: 3 }) }");
  EXPECT_EQ(ffi::text_array_arg(texts, 3, FfiErrorKind::InvalidKeygenId, 2).error().display(),
            "Error Kind: Invalid keygenId, Context: Received a slice of length 3, but at most 2 elements are accepted");
  EXPECT_EQ(ffi::optional_text_array_arg(texts, 3, FfiErrorKind::InvalidKeygenId, 2).error().display(),
            "Error Kind: Invalid keygenId, Context: Received a slice of length 3, but at most 2 elements are accepted");
}

// ---------------------------------------------------------------------------
// The host check.

TEST(HostAuthority, AcceptedUnchanged) {
  // Authorities with user info, bracketed IPv6, a port, percent escapes or sub-delimiters are
  // returned exactly as given. An empty or non-numeric port after the colon is still accepted.
  for (const char* host : {"relay.example.com", "relay.example.com:443", "127.0.0.1:8080", "[::1]", "[::1]:443",
                           "[2001:db8::7]:9", "user:pw@relay.example:1", "r%41y.example", "host:", "host:abc",
                           "a-b_c~d.e!$&'()*+,;="}) {
    const auto r = parse_host_authority(host);
    ASSERT_TRUE(r.has_value()) << host << ": " << r.error().display();
    EXPECT_EQ(*r, host);
  }
}

// The display is "Invalid host address: " followed by a reason. Characters outside an authority,
// such as '/', '?', '#', a space or a quote, give "invalid uri character". A bad structure gives
// "invalid authority".
TEST(HostAuthority, Refusals) {
  struct Case {
    const char* host;
    const char* reason;
  };
  // Structural refusals include a second colon outside brackets, unbalanced or empty brackets, a
  // bracketed body that is not an address, two '@' signs, an empty host before a port or after
  // user info, and a truncated percent escape.
  const std::vector<Case> cases = {
      {"", "empty string"},
      {"https://relay.example", "invalid uri character"},
      {"relay.example/", "invalid uri character"},
      {"relay.example/path", "invalid uri character"},
      {"relay.example?q", "invalid uri character"},
      {"relay.example#f", "invalid uri character"},
      {"relay example", "invalid uri character"},
      {"relay\"x", "invalid uri character"},
      {"a:1:2", "invalid authority"},
      {"::1", "invalid authority"},
      {"[::1", "invalid authority"},
      {"::1]", "invalid authority"},
      {"[::1]x", "invalid authority"},
      {"[]", "invalid authority"},
      {"[zz]", "invalid authority"},
      {"a@b@c", "invalid authority"},
      {"user@", "invalid authority"},
      {":443", "invalid authority"},
      {"r%4", "invalid authority"},
  };
  for (const auto& c : cases) {
    const auto r = parse_host_authority(c.host);
    ASSERT_FALSE(r.has_value()) << c.host;
    EXPECT_EQ(r.error().display(), std::string("Invalid host address: ") + c.reason) << c.host;
  }
}

// ---------------------------------------------------------------------------
// Out-pointers, results and the panic guard.

TEST(Outputs, AllOutPointersCheckedBeforeAnyIsStored) {
  // a and c start as {null, 0} so the checks after the block can tell whether anything was written
  // to them.
  HeapString a{nullptr, 0}, c{nullptr, 0};
  {
    std::array<ffi::OwnedHeapString, 3> values{ffi::OwnedHeapString(ffi::make_heap_string("one")),
                                              ffi::OwnedHeapString(ffi::make_heap_string("two")),
                                              ffi::OwnedHeapString(ffi::make_heap_string("three"))};
    // The middle out-pointer is null. store_outputs refuses with -253 and one log line, and
    // neither &a nor &c receives a value, though one comes before the null and one after it.
    const std::array<HeapString*, 3> outs{&a, nullptr, &c};
    CapturedLog log;
    const auto r = take(ffi::store_outputs(outs, values));
    EXPECT_EQ(r.code, -253);
    EXPECT_EQ(r.message, "Error Kind: Null pointer");
    EXPECT_EQ(log.lines().size(), 1u);
  }
  EXPECT_EQ(a.ptr, nullptr);
  EXPECT_EQ(c.ptr, nullptr);

  // With every out-pointer set, each value is stored in its matching out-pointer, and the result
  // is success with a null message.
  std::array<ffi::OwnedHeapString, 2> values{ffi::OwnedHeapString(ffi::make_heap_string("one")),
                                            ffi::OwnedHeapString(ffi::make_heap_string(""))};
  const std::array<HeapString*, 2> outs{&a, &c};
  const auto ok = take(ffi::store_outputs(outs, values));
  EXPECT_EQ(ok.code, 0);
  EXPECT_TRUE(ok.message_null);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.ptr), a.len), "one");
  EXPECT_EQ(c.ptr, nullptr);  // the empty text is {null, 0}
  EXPECT_EQ(c.len, 0u);
  // The caller frees each stored string by passing its pointer and length back to
  // velto_dealloc_heap_string, including the {null, 0} of the empty text.
  velto_dealloc_heap_string(a.ptr, a.len);
  velto_dealloc_heap_string(c.ptr, c.len);
}

// Deallocation ignores a null pointer of any length and any pointer with length zero.
TEST(Outputs, DeallocOfNothingIsHarmless) {
  velto_dealloc_heap_string(nullptr, 0);
  velto_dealloc_heap_string(nullptr, 7);
  std::uint8_t not_ours = 1;
  velto_dealloc_heap_string(&not_ours, 0);  // length 0: nothing is freed
  EXPECT_EQ(not_ours, 1);
}

// A thrown type that is neither an error nor text, used to exercise the payload fallback.
struct NotAnError {};

TEST(PanicGuard, PayloadTexts) {
  struct Case {
    const char* name;
    std::exception_ptr payload;
    std::string text;
  };
  // Panics, error values (boxed or not) and C or std text become their message. Any other type,
  // std::runtime_error included, becomes its qualified type name followed by ", error: Any { ..
  // }", so a std::exception's what() text is not used.
  const std::vector<Case> cases = {
      {"panic", std::make_exception_ptr(Panic("Deserialization of keypair failed. Bug!")),
       "Deserialization of keypair failed. Bug!"},
      {"error value", std::make_exception_ptr(TextError("an error's display")), "an error's display"},
      {"boxed error", std::make_exception_ptr(box_error<TextError>("boxed display")), "boxed display"},
      {"static text", std::make_exception_ptr(static_cast<const char*>("static text")), "static text"},
      {"owned text", std::make_exception_ptr(std::string("owned text")), "owned text"},
      {"other", std::make_exception_ptr(NotAnError{}),
       "velto::executor::c_api_test::NotAnError, error: Any { .. }"},
      {"std exception", std::make_exception_ptr(std::runtime_error("x")), "std::runtime_error, error: Any { .. }"},
  };
  for (const auto& c : cases) EXPECT_EQ(ffi::panic_payload_to_string(c.payload), c.text) << c.name;
}

TEST(PanicGuard, PanicIsCode254WithoutLogLine) {
  CapturedLog log;
  // A panic inside guarded becomes code -254 with the panic's message. Unlike the null-pointer
  // refusal, it writes no log line.
  const auto r = take(ffi::guarded([]() -> ResultFFI { panic("Can't fail, we just got it from the map"); }));
  EXPECT_EQ(r.code, -254);
  EXPECT_EQ(r.message, "Can't fail, we just got it from the map");
  EXPECT_TRUE(log.lines().empty());
  // A body that returns normally passes its result through unchanged: code 0 and a null message.
  const auto ok = take(ffi::guarded([] { return ffi::success(); }));
  EXPECT_EQ(ok.code, 0);
  EXPECT_TRUE(ok.message_null);
}

// ---------------------------------------------------------------------------
// Operation tasks.

using SingleResult = OperationResult<std::string>;
using DoubleResult = OperationResult<DoubleOutput>;

// The executor failure used as an operation's error outcome. Its display is failure_message below,
// and it reaches the callback as code -8.
ExecutorFailure version_failure() {
  return ExecutorFailure(ExecutorErrorKind(ExecutorErrorKind::UnexpectedVersion{Version::V1_0_3}));
}

// A body that suspends once on a timer, so that it really resumes on the
// runtime, then yields `outcome`. `alive` expires when the body (and so the
// task that owns it) is gone.
template <class R>
class Body {
 public:
  // The token is only held, never read. When the task destroys the body, the last shared_ptr goes
  // and the test's weak_ptr expires.
  Body(R outcome, std::shared_ptr<int> token, bool panics = false)
      : outcome_(std::move(outcome)), token_(std::move(token)), panics_(panics) {}
  asio::awaitable<R> operator()() {
    // The one-millisecond wait makes the body suspend and resume on the runtime's executor, rather
    // than finishing inside spawn_operation.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    // A panicking body still ends in one callback, with code -254 and the message "Bug!", as the
    // panic cases below expect.
    if (panics_) panic("Bug!");
    co_return outcome_;
  }

 private:
  R outcome_;
  std::shared_ptr<int> token_;
  bool panics_;
};

// Waits until the task has ended and dropped its body.
void wait_until_gone(const std::weak_ptr<int>& alive) {
  // Polls every millisecond for up to 60 seconds and then asserts, so a task that never drops its
  // body fails the test instead of hanging it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!alive.expired() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(alive.expired());
}

// Each case starts one task and checks that its callback fired once, with the expected outputs,
// code, message and log lines, and that the body was then released.
TEST(OperationTask, ExactlyOneCallbackOnEveryPath) {
  struct Case {
    const char* name;
    bool dbl;
    // The expected output texts passed to the callback. An empty output arrives as no text, as the
    // "single empty output" case shows.
    std::optional<std::string> first, second;
    int code;
    std::string message;
    // Failures log one line; successes and panics log none.
    std::size_t log_lines;
    SingleResult single;
    // The outcome the body yields. Only the one that matches dbl is used.
    DoubleResult pair;
    bool panics = false;
  };
  // The failure's display, which reaches the callback as its message and also appears inside the
  // logged line.
  const std::string failure_message = "Error Kind: Error in MPC Executor, Context: Received an unexpected version: v1.0.3";
  const std::vector<Case> cases = {
      {"single success", false, "room", std::nullopt, 0, "", 0, SingleResult("room"), DoubleResult()},
      {"single empty output", false, std::nullopt, std::nullopt, 0, "", 0, SingleResult(""), DoubleResult()},
      {"single failure", false, std::nullopt, std::nullopt, -8, failure_message, 1,
       SingleResult(std::unexpected(version_failure())), DoubleResult()},
      {"single panic", false, std::nullopt, std::nullopt, -254, "Bug!", 0, SingleResult(""), DoubleResult(), true},
      {"double success", true, "pk", "share", 0, "", 0, SingleResult(), DoubleResult(DoubleOutput{"pk", "share"})},
      {"double failure", true, std::nullopt, std::nullopt, -8, failure_message, 1, SingleResult(),
       DoubleResult(std::unexpected(version_failure()))},
      {"double panic", true, std::nullopt, std::nullopt, -254, "Bug!", 0, SingleResult(), DoubleResult(), true},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    CallbackRecorder rec;
    // The token moves into the body, so alive is the only way to see when the task has dropped it.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> alive = token;
    // spawn_operation returns at once with code 0 and a null message. The outcome arrives later
    // through the callback, with rec as its context.
    const auto started =
        c.dbl ? take(ffi::spawn_operation(&CallbackRecorder::double_cb, &rec, Body<DoubleResult>(c.pair, std::move(token), c.panics)))
              : take(ffi::spawn_operation(&CallbackRecorder::single_cb, &rec, Body<SingleResult>(c.single, std::move(token), c.panics)));
    ASSERT_EQ(started.code, 0) << c.name;
    EXPECT_TRUE(started.message_null) << c.name;
    rec.wait_for(1);
    // The callback can fire while the body is still alive, so the test also waits for the body to
    // go before counting calls.
    wait_until_gone(alive);
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].first, c.first) << c.name;
    EXPECT_EQ(calls[0].second, c.second) << c.name;
    EXPECT_EQ(calls[0].result.code, c.code) << c.name;
    EXPECT_EQ(calls[0].result.message, c.message) << c.name;
    // The message pointer is null exactly on success; failures and panics carry text.
    EXPECT_EQ(calls[0].result.message_null, c.code == 0) << c.name;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), c.log_lines) << c.name;
    if (!lines.empty()) {
      // A failure logs "Logic Error: display: " and the display, then the debug form, whose inner
      // error is ExecutorError.
      EXPECT_TRUE(lines[0].starts_with("Logic Error: display: " + failure_message +
                                       ", debug: Error { kind: ExecutorError, inner: Some("))
          << lines[0];
    }
  }
}

TEST(OperationTask, NullCallbackRefusedAndNothingRuns) {
  CapturedLog log;
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> alive = token;
  // With a null callback there is nowhere to report an outcome, so spawn_operation refuses
  // synchronously with -253.
  const auto r = take(ffi::spawn_operation(static_cast<SingleCallback>(nullptr), nullptr,
                                           Body<SingleResult>(SingleResult("x"), std::move(token))));
  EXPECT_EQ(r.code, -253);
  EXPECT_EQ(r.message, "Error Kind: Null pointer");
  EXPECT_TRUE(alive.expired());  // the body was dropped, never spawned
  EXPECT_EQ(log.lines().size(), 1u);

  auto token2 = std::make_shared<int>(0);
  // The double-output callback type is refused the same way.
  const auto d = take(ffi::spawn_operation(static_cast<DoubleCallback>(nullptr), nullptr,
                                           Body<DoubleResult>(DoubleResult(), std::move(token2))));
  EXPECT_EQ(d.code, -253);
}

// A body that never suspends may finish and call back before spawn_operation
// has returned; the caller only has to have its context ready.
TEST(OperationTask, ImmediateBodies) {
  CallbackRecorder rec;
  constexpr int kCalls = 32;
  for (int i = 0; i < kCalls; ++i) {
    // This body has no co_await, so it may finish, and rec may receive its call, before
    // spawn_operation returns.
    auto body = [i]() -> asio::awaitable<SingleResult> { co_return std::to_string(i); };
    ASSERT_EQ(take(ffi::spawn_operation(&CallbackRecorder::single_cb, &rec, std::move(body))).code, 0);
  }
  const auto calls = rec.wait_for(kCalls);
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCalls));
  std::vector<int> seen;
  // Callbacks may arrive in any order, so the outputs are sorted before checking that each index
  // from 0 to 31 arrived exactly once.
  for (const auto& c : calls) seen.push_back(std::stoi(c.first.value_or("-1")));
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

// ---------------------------------------------------------------------------
// The runtime cell.

TEST(RuntimeCell, ConcurrentFirstCallsBuildOnce) {
  // Counts how many times the builder runs.
  std::atomic<int> building{0};
  // RuntimeCell takes a builder that returns a runtime or an error text. The cell stays empty
  // until a call to get_or_build succeeds.
  RuntimeCell cell([&]() -> std::expected<std::unique_ptr<async::Runtime>, std::string> {
    building.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // widen the window
    return std::make_unique<async::Runtime>(1);
  });
  // get only reads: before any build it returns null and builds nothing.
  EXPECT_EQ(cell.get(), nullptr);
  // go releases all eight threads at once, so their first calls race on the empty cell.
  std::atomic<bool> go{false};
  std::vector<async::Runtime*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      got[i] = &cell.get_or_build();
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  // Only one builder run happened, and every thread got the same runtime, the one get now returns.
  EXPECT_EQ(building.load(), 1);
  EXPECT_EQ(cell.builds(), 1u);
  for (auto* rt : got) EXPECT_EQ(rt, cell.get());
}

TEST(RuntimeCell, FailedBuildPanicsAndLeavesTheCellEmpty) {
  int calls = 0;
  RuntimeCell cell([&]() -> std::expected<std::unique_ptr<async::Runtime>, std::string> {
    // The first build fails and the second succeeds.
    if (++calls == 1) return std::unexpected(std::string("Resource temporarily unavailable (os error 11)"));
    return std::make_unique<async::Runtime>(1);
  });
  CapturedLog log;
  // A failed build panics inside get_or_build with an unwrap-style message holding the builder's
  // error. guarded turns that panic into -254 without a log line.
  const auto r = take(ffi::guarded([&]() -> ResultFFI {
    cell.get_or_build();
    return ffi::success();
  }));
  EXPECT_EQ(r.code, -254);
  EXPECT_EQ(r.message, "called `Result::unwrap()` on an `Err` value: Resource temporarily unavailable (os error 11)");
  EXPECT_TRUE(log.lines().empty());
  // The failed try stores nothing and is not counted as a build, so a later call builds again.
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(cell.builds(), 0u);
  // The next call tries again.
  async::Runtime& rt = cell.get_or_build();
  EXPECT_EQ(&rt, cell.get());
  // attempts counts both tries; builds counts only the success.
  EXPECT_EQ(cell.attempts(), 2u);
  EXPECT_EQ(cell.builds(), 1u);
}

// Whatever ran before in this process, the library's own cell has been built
// at most once, and two threads starting operations at once share it.
TEST(LibraryRuntime, TwoThreadsStartingAtOnceShareOneRuntime) {
  CallbackRecorder rec;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      auto body = []() -> asio::awaitable<SingleResult> { co_return std::string("ok"); };
      EXPECT_EQ(take(ffi::spawn_operation(&CallbackRecorder::single_cb, &rec, std::move(body))).code, 0);
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(rec.wait_for(2).size(), 2u);
  // The library cell is shared by the whole process, so spawns from other tests count too. A
  // single attempt means no build of it has failed in this process.
  EXPECT_EQ(library_runtime_cell().attempts(), 1u);
  EXPECT_EQ(library_runtime_cell().builds(), 1u);
  ASSERT_NE(library_runtime_cell().get(), nullptr);
  // The library runtime's thread count is the hardware concurrency, or one where that reports
  // zero.
  EXPECT_EQ(library_runtime_cell().get()->threads(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace c_api_test
}  // namespace velto::executor
