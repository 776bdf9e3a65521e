// Runtime conventions: durations, time-outs, channels, tasks and joins.
#include "velto-mpc-infra/async/asio.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>


#include "velto-mpc-infra/async/channel.hpp"
#include "velto-mpc-infra/async/duration.hpp"
#include "velto-mpc-infra/async/runtime.hpp"
#include "velto-mpc-infra/async/timeout.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using velto::async::Duration;

namespace velto::async {
namespace async_test {

// Runs a coroutine on a single-threaded context that the test steps by hand:
// nothing runs except inside poll(), so the order of events is fixed.
class ManualContext {
 public:
  // Each coroutine gets a strand of the one io_context and is detached, so a test learns its
  // outcome only through the variables it captures, read after poll() or run().
  template <class F>
  void spawn(F&& f) {
    asio::co_spawn(asio::make_strand(ctx_), std::forward<F>(f), asio::detached);
  }
  // restart() is needed because an io_context that has run out of work stays stopped, and a later
  // poll() would return at once; poll() then runs only handlers that are ready and never waits, so
  // each call moves the coroutines only as far as they can go without blocking.
  void poll() {
    ctx_.restart();
    ctx_.poll();
  }
  // Unlike poll(), run() blocks until no work is left, timers included, so a wait with a deadline
  // gets to reach it.
  void run() {
    ctx_.restart();
    ctx_.run();
  }

 private:
  asio::io_context ctx_;
};

// The cases fix the unit rule: the largest unit in which the value is at least one, with the
// fraction written without trailing zeros. 1500ms gives 1.5s, 2500us gives 2.5ms and 1ms + 10ns
// gives 1.00001ms. 999ns stays in ns, 900s stays in seconds, and 1s + 1ns keeps all nine
// fractional digits.
TEST(DurationText, ShortFormPerUnit) {
  struct Case {
    Duration d;
    const char* text;
  };
  const Case cases[] = {
      {100ms, "100ms"},
      {30s, "30s"},
      {900s, "900s"},
      {1500ms, "1.5s"},
      {0ns, "0ns"},
      {1us, "1\xC2\xB5s"},
      {1500ns, "1.5\xC2\xB5s"},
      {2500us, "2.5ms"},
      {1s + 1ns, "1.000000001s"},
      {999ns, "999ns"},
      {1ms + 10ns, "1.00001ms"},
  };
  // Streaming the expected text names the failing case in the assertion message.
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.text) << c.text;
}

// display() embeds the waited duration in the short form tested above; debug() wraps the same form
// in TimedOut(...).
TEST(TimeoutErrorText, DisplayAndDebug) {
  EXPECT_EQ(TimeoutError(100ms).display(), "The operation has timed out, waited for 100ms");
  EXPECT_EQ(TimeoutError(900s).display(), "The operation has timed out, waited for 900s");
  EXPECT_EQ(TimeoutError(30s).debug(), "TimedOut(30s)");
}

asio::awaitable<int> ready_value() { co_return 7; }

// A zero time-out still lets an awaitable that completes without waiting return its value. One
// that has to wait, like a receive on an empty channel, fails at once, and the error reports the
// zero it waited.
TEST(Timeout, ZeroDurationReadyAndPending) {
  Runtime rt(2);
  auto ready = rt.block_on(timeout(0ns, ready_value()));
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(*ready, 7);

  auto [tx, rx] = unbounded_channel<int>();
  auto pending = rt.block_on(timeout(0ns, rx.receive()));
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().waited(), 0ns);
}

TEST(Timeout, CancelledReceiveTakesNothing) {
  Runtime rt(2);
  auto [tx, rx] = unbounded_channel<int>();
  // The 5ms deadline passes on an empty channel, so this wait ends as a time-out and is abandoned
  // before anything is sent.
  auto first = rt.block_on(timeout(5ms, rx.receive()));
  EXPECT_FALSE(first.has_value());
  ASSERT_TRUE(tx.send(41));
  // the value sent after the abandoned wait is still there for the next one
  auto second = rt.block_on(timeout(1s, rx.receive()));
  ASSERT_TRUE(second.has_value());
  // Two dereferences: the outer expected holds no time-out, and the inner optional from receive()
  // is empty only once the channel is closed.
  EXPECT_EQ(**second, 41);
}

// The co_return after the throw makes this a coroutine, so the exception is raised only when the
// awaitable runs inside timeout, not at the call that builds it.
asio::awaitable<int> throws_runtime_error() {
  throw std::runtime_error("boom");
  co_return 0;
}

// timeout turns only the expiry into an error value; any other exception leaves block_on as
// itself.
TEST(Timeout, OtherExceptionsPropagate) {
  Runtime rt(1);
  EXPECT_THROW(rt.block_on(timeout(1s, throws_runtime_error())), std::runtime_error);
}

// With capacity 2, the third try_send is refused with Full rather than waiting. Once a try_receive
// frees a slot the same value fits, and values come out in the order they went in.
TEST(Channel, BoundedKeepsOrderAndRefusesWhenFull) {
  auto [tx, rx] = channel<int>(2);
  int a = 1, b = 2, c = 3;
  ASSERT_TRUE(tx.try_send(std::move(a)));
  ASSERT_TRUE(tx.try_send(std::move(b)));
  auto full = tx.try_send(std::move(c));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), SendFailure::Full);
  EXPECT_EQ(*rx.try_receive(), 1);
  ASSERT_TRUE(tx.try_send(std::move(c)));
  EXPECT_EQ(*rx.try_receive(), 2);
  EXPECT_EQ(*rx.try_receive(), 3);
  EXPECT_EQ(rx.try_receive().error(), RecvFailure::Empty);
}

// Closed needs both conditions: every copy of the sender released and the queue drained. While the
// copy tx2 lives, an empty queue reads Empty, and a value sent before the last release is still
// delivered.
TEST(Channel, EndAfterLastSenderOnlyOnceDrained) {
  auto [tx, rx] = unbounded_channel<std::string>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send("a"));
  tx.reset();
  EXPECT_EQ(*rx.try_receive(), "a");
  EXPECT_EQ(rx.try_receive().error(), RecvFailure::Empty);  // tx2 still alive
  ASSERT_TRUE(tx2.send("b"));
  tx2.reset();
  EXPECT_EQ(*rx.try_receive(), "b");
  EXPECT_EQ(rx.try_receive().error(), RecvFailure::Closed);
}

// A released receiver makes try_send fail with Closed even though the capacity-1 channel has room,
// so a sender can tell a gone receiver from a busy one. The oneshot reports the same case by
// returning false.
TEST(Channel, ReleasedReceiverRefusesSenders) {
  auto [tx, rx] = channel<int>(1);
  rx.reset();
  int v = 5;
  auto r = tx.try_send(std::move(v));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SendFailure::Closed);

  auto [otx, orx] = oneshot<int>();
  orx.reset();
  EXPECT_FALSE(otx.send(1));
}

TEST(Channel, WaitingSenderGetsTheFreedSlot) {
  ManualContext ctx;
  auto [tx, rx] = channel<int>(1);
  int v = 1;
  ASSERT_TRUE(tx.try_send(std::move(v)));
  // outcome stays empty until the coroutine resumes after send_timeout, so its emptiness shows the
  // sender is still parked.
  std::optional<SendOutcome> outcome;
  ctx.spawn([&, sender = tx]() mutable -> asio::awaitable<void> {
    outcome = co_await sender.send_timeout(2, 10s);
  });
  ctx.poll();
  ASSERT_FALSE(outcome.has_value());  // parked: the channel is full
  EXPECT_EQ(rx.waiting_senders(), 1u);
  EXPECT_EQ(*rx.try_receive(), 1);    // frees the slot, the parked value moves in
  // The sender's coroutine needs this second poll to resume and record Sent; its value 2 is then
  // the only one queued.
  ctx.poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, SendOutcome::Sent);
  EXPECT_EQ(*rx.try_receive(), 2);
}

// run() lets the 20ms deadline fire with nobody receiving: the sender leaves the wait list, so
// waiting_senders drops to 0, and reports TimedOut.
TEST(Channel, SendTimeoutWhenTheSlotStaysTaken) {
  ManualContext ctx;
  auto [tx, rx] = channel<int>(1);
  int v = 1;
  ASSERT_TRUE(tx.try_send(std::move(v)));
  std::optional<SendOutcome> outcome;
  ctx.spawn([&, sender = tx]() mutable -> asio::awaitable<void> {
    outcome = co_await sender.send_timeout(2, 20ms);
  });
  ctx.run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, SendOutcome::TimedOut);
  EXPECT_EQ(rx.waiting_senders(), 0u);
  EXPECT_EQ(*rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive().error(), RecvFailure::Empty);  // the timed-out value was dropped
}

// Releasing the receiver wakes the parked sender with Closed at the next poll, long before its 10s
// deadline.
TEST(Channel, ParkedSenderLearnsOfReleasedReceiver) {
  ManualContext ctx;
  auto [tx, rx] = channel<int>(1);
  int v = 1;
  ASSERT_TRUE(tx.try_send(std::move(v)));
  std::optional<SendOutcome> outcome;
  ctx.spawn([&, sender = tx]() mutable -> asio::awaitable<void> {
    outcome = co_await sender.send_timeout(2, 10s);
  });
  ctx.poll();
  rx.reset();
  ctx.poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, SendOutcome::Closed);
}

// The second pair loses its sender unsent when the inner scope ends, so receive() yields nullopt
// instead of waiting for ever.
TEST(Channel, OneshotDeliversOrReportsLostSender) {
  Runtime rt(2);
  auto [tx, rx] = oneshot<int>();
  EXPECT_TRUE(tx.send(9));
  EXPECT_EQ(rt.block_on(rx.receive()), std::optional<int>(9));

  auto [tx2, rx2] = oneshot<int>();
  { auto dropped = std::move(tx2); }
  EXPECT_EQ(rt.block_on(rx2.receive()), std::nullopt);
}

// The first wait consumes the stored permit and returns; the second parks until a new notify(), so
// wakes stays 1 until then.
TEST(Notify, PermitIsKeptUntilTheNextWait) {
  ManualContext ctx;
  auto n = Notify::create();
  int wakes = 0;
  n->notify();
  n->notify();  // folds into the one permit
  ctx.spawn([&]() -> asio::awaitable<void> {
    co_await n->wait();
    ++wakes;
    co_await n->wait();
    ++wakes;
  });
  ctx.poll();
  EXPECT_EQ(wakes, 1);
  n->notify();
  ctx.poll();
  EXPECT_EQ(wakes, 2);
}

// Producers on many threads, one consumer that keeps abandoning its waits
// under tiny time-outs: every value arrives exactly once and each producer's
// values stay in order.
TEST(Channel, ConcurrentProducersAndCancelledWaitsLoseNothing) {
  // The capacity-16 channel makes producers wait for room. Each producer thread drives its own
  // block_on on the shared runtime while the main thread receives.
  constexpr int kProducers = 6;
  constexpr int kPerProducer = 3000;
  Runtime rt(4);
  auto [tx, rx] = channel<std::pair<int, int>>(16);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&rt, p, sender = tx]() mutable {
      rt.block_on([](Sender<std::pair<int, int>> s, int id) -> asio::awaitable<void> {
        for (int i = 0; i < kPerProducer; ++i) {
          const bool sent = co_await s.send(std::pair{id, i});
          EXPECT_TRUE(sent);
        }
      }(sender, p));
    });
  }
  // Only the producers' copies of the sender remain, so once they all finish and the queue drains,
  // receive() yields nullopt and the loop below ends.
  tx.reset();
  auto received = rt.block_on([](Receiver<std::pair<int, int>>& r) -> asio::awaitable<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    std::size_t abandoned = 0;
    for (;;) {
      // A 50us deadline abandons many waits. A value that arrives during an abandoned wait must
      // still reach a later one, or the per-producer counts checked below would come up short.
      auto got = co_await timeout(50us, r.receive());
      if (!got) {
        ++abandoned;
        continue;
      }
      if (!*got) break;
      auto [id, i] = **got;
      // next[id] is the index expected next from that producer, so a lost, repeated or reordered
      // value fails here; e.g. after 0 and 1 from producer 2, next[2] is 2.
      EXPECT_EQ(i, next[static_cast<std::size_t>(id)]) << "producer " << id;
      next[static_cast<std::size_t>(id)] = i + 1;
    }
    (void)abandoned;
    co_return next;
  }(rx));
  for (auto& t : producers) t.join();
  // next[p] ends at 3000 only if all 3000 values of producer p arrived.
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(received[static_cast<std::size_t>(p)], kPerProducer);
}

// panic() inside a task does not escape the runtime: join() returns an error whose display quotes
// the message.
asio::awaitable<int> panicking_task() {
  velto::panic("Already registered! Bug!");
  co_return 0;
}

TEST(SpawnTask, ResultPanicAndOutsideRuntime) {
  Runtime rt(2);
  auto out = rt.block_on([]() -> asio::awaitable<std::pair<int, std::string>> {
    auto ok = spawn_task(ready_value());
    auto bad = spawn_task(panicking_task());
    auto a = co_await ok.join();
    auto b = co_await bad.join();
    EXPECT_TRUE(a.has_value());
    EXPECT_FALSE(b.has_value());
    co_return std::pair{a.value_or(-1), b ? std::string() : b.error().display()};
  }());
  EXPECT_EQ(out.first, 7);
  EXPECT_NE(out.second.find("panicked with message \"Already registered! Bug!\""), std::string::npos);
  // Called with no executor from the test thread, which is not a runtime worker, spawn_task throws
  // Panic instead of starting anything.
  EXPECT_THROW(spawn_task(ready_value()), velto::Panic);
}

// Discarding the JoinHandle does not cancel the task: the inner task still runs and fulfils the
// oneshot that the test thread then receives.
TEST(SpawnTask, DroppedHandleLeavesTaskRunning) {
  Runtime rt(2);
  auto [tx, rx] = oneshot<int>();
  rt.block_on([](OneshotSender<int> s) -> asio::awaitable<void> {
    (void)spawn_task([](OneshotSender<int> s2) -> asio::awaitable<void> {
      s2.send(3);
      co_return;
    }(std::move(s)));
    co_return;
  }(std::move(tx)));
  EXPECT_EQ(rt.block_on(rx.receive()), std::optional<int>(3));
}

// The thread a task runs on, and the thread of a task it starts without
// naming an executor.
asio::awaitable<std::pair<std::thread::id, std::thread::id>> own_and_child_thread() {
  // spawn_task is given no executor here; the test below expects the child on its parent's thread.
  auto child = spawn_task([]() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  const std::thread::id own = std::this_thread::get_id();
  auto joined = co_await child.join();
  co_return std::pair{own, joined.value_or(std::thread::id())};
}

// Six tasks are started from the test thread through executor(). The threads they report must
// cover all three workers, none may be the test thread, and each child must share its parent's
// thread.
TEST(Runtime, OutsideWorkGoesToEveryWorkerAndChildrenStayOnTheirs) {
  constexpr std::size_t kWorkers = 3;
  Runtime rt(kWorkers);
  EXPECT_EQ(rt.threads(), kWorkers);
  std::vector<JoinHandle<std::pair<std::thread::id, std::thread::id>>> tasks;
  for (std::size_t i = 0; i < 2 * kWorkers; ++i) tasks.push_back(spawn_task(rt.executor(), own_and_child_thread()));
  std::set<std::thread::id> workers;
  for (auto& t : tasks) {
    auto threads = rt.block_on(t.join());
    ASSERT_TRUE(threads.has_value());
    EXPECT_NE(threads->first, std::this_thread::get_id());
    EXPECT_EQ(threads->second, threads->first);
    workers.insert(threads->first);
  }
  EXPECT_EQ(workers.size(), kWorkers);
}

// A callback that starts an operation and blocks until it is done must not
// find that operation queued behind itself: from a worker, executor() never
// names the caller's own worker, whatever the turn.
TEST(Runtime, WorkStartedFromAWorkerGoesToAnother) {
  // For two and three workers, 3n calls to executor() made from a worker are compared with that
  // worker's own context from local_executor(), and none may match. A one-worker runtime has no
  // other worker, yet executor() must still not throw there.
  for (const std::size_t workers : {std::size_t{2}, std::size_t{3}}) {
    Runtime rt(workers);
    const int own_picks = rt.block_on([](Runtime& r, std::size_t n) -> asio::awaitable<int> {
      auto& own = asio::query(r.local_executor(), asio::execution::context);
      int same = 0;
      for (std::size_t i = 0; i < 3 * n; ++i)
        if (&asio::query(r.executor(), asio::execution::context) == &own) ++same;
      co_return same;
    }(rt, workers));
    EXPECT_EQ(own_picks, 0) << workers << " workers";
  }
  Runtime single(1);
  EXPECT_NO_THROW(single.block_on([](Runtime& r) -> asio::awaitable<void> {
    (void)r.executor();
    co_return;
  }(single)));
}

// A task abandoned when the runtime goes, still owning a socket registered
// with another worker's context: every context drops its queued handlers
// before any is destroyed, so the socket is closed while its context lives
// (the sanitizer build watches this).
TEST(Runtime, DropsAnAbandonedTaskThatOwnsAnotherWorkersSocket) {
  // The flag tells the test thread that the task has opened the acceptor on the other executor and
  // started the hour-long timer. The runtime is therefore destroyed at the scope's end with that
  // task still suspended.
  std::atomic<bool> waiting{false};
  {
    Runtime rt(2);
    const auto other = rt.executor();
    const auto home = rt.executor();
    (void)spawn_task(home, [](asio::any_io_executor socket_ex, std::atomic<bool>& w) -> asio::awaitable<void> {
      // Port 0 lets the system pick a free port on the loopback address.
      asio::ip::tcp::acceptor acceptor(socket_ex, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      w = true;
      co_await timer.async_wait(asio::use_awaitable);
    }(other, waiting));
    while (!waiting) std::this_thread::yield();
  }
  EXPECT_TRUE(waiting.load());
}

// Counts the tasks inside their critical step at once and keeps the most
// seen; a step does some work and passes a token on a channel to the next
// task, so that the tasks keep waking each other.
struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> steps{0};

  // inside counts the steps in progress. The compare-exchange loop raises most to now unless
  // another thread has already stored a value at least as high, since a failed
  // compare_exchange_weak reloads seen.
  void step() {
    const int now = inside.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // volatile keeps the busy loop from being optimised away, so a step lasts long enough for an
    // overlap to be caught.
    volatile std::uint64_t work = 0;
    for (int i = 0; i < 20000; ++i) work = work + static_cast<std::uint64_t>(i);
    steps.fetch_add(1);
    inside.fetch_sub(1);
  }
};

// Each step is followed by a token for the next task and a wait for one; a closed channel, where
// receive yields nullopt, ends the task early.
asio::awaitable<void> stepping_task(Overlap& o, int steps, Receiver<int> in, UnboundedSender<int> out) {
  for (int i = 0; i < steps; ++i) {
    o.step();
    (void)out.send(1);
    if (!co_await in.receive()) co_return;
  }
}

// `tasks` tasks in a ring: each steps, hands a token to the next, and waits
// for the token of the one before. Starts them with `spawn` and joins them.
template <class Spawn>
asio::awaitable<void> ring(Overlap& o, int tasks, int steps, Spawn spawn) {
  std::vector<UnboundedSender<int>> senders;
  std::vector<Receiver<int>> receivers;
  for (int i = 0; i < tasks; ++i) {
    auto [tx, rx] = unbounded_channel<int>();
    senders.push_back(std::move(tx));
    receivers.push_back(std::move(rx));
  }
  // Every task may run ahead by one token.
  for (auto& tx : senders) (void)tx.send(1);
  std::vector<JoinHandle<void>> handles;
  for (int i = 0; i < tasks; ++i) {
    // Task i feeds task (i + 1) % tasks, so with six tasks, task 5 feeds task 0 and the ring
    // closes.
    auto next = senders[static_cast<std::size_t>((i + 1) % tasks)];
    handles.push_back(spawn(stepping_task(o, steps, std::move(receivers[static_cast<std::size_t>(i)]), std::move(next))));
  }
  // Dropping these copies leaves the tasks holding the only senders, so a channel closes once the
  // task that feeds it ends.
  senders.clear();
  for (auto& h : handles) {
    auto joined = co_await h.join();
    EXPECT_TRUE(joined.has_value());
  }
}

// most records the peak number of tasks inside step() at once. The ring sharing a strand must
// never exceed 1, while the spread ring only has to complete all its steps.
TEST(SpawnOnStrand, TasksOfOneStrandNeverRunAtTheSameTime) {
  // Four workers, kept busy by a second ring whose tasks have strands of
  // their own, while the tasks of the first ring share one strand.
  Runtime rt(4);
  Overlap shared;
  Overlap spread;
  constexpr int kTasks = 6;
  constexpr int kSteps = 300;
  // The busy ring is started first and joined last, so other workers are running steps throughout
  // the strand ring's run.
  auto busy = spawn_task(rt.executor(), ring(spread, kTasks, kSteps, [&rt](asio::awaitable<void> t) {
                           return spawn_task(rt.executor(), std::move(t));
                         }));
  rt.block_on([](Overlap& o) -> asio::awaitable<void> {
    const auto strand = co_await asio::this_coro::executor;
    // Every task of this ring is started on the strand that block_on gave this coroutine.
    auto on_strand = [strand](asio::awaitable<void> t) { return spawn_on_strand(strand, std::move(t)); };
    co_await ring(o, kTasks, kSteps, std::move(on_strand));
  }(shared));
  rt.block_on([](JoinHandle<void> h) -> asio::awaitable<void> {
    auto joined = co_await h.join();
    EXPECT_TRUE(joined.has_value());
  }(std::move(busy)));
  EXPECT_EQ(shared.steps.load(), kTasks * kSteps);
  EXPECT_EQ(shared.most.load(), 1);
  EXPECT_EQ(spread.steps.load(), kTasks * kSteps);
}

// A task started on the caller's own strand runs only after the caller yields, so it sees
// caller_done already true. A panic in a strand task reaches join() just as with spawn_task.
TEST(SpawnOnStrand, StartsAfterTheCallersStepWithTheResultsOfSpawnTask) {
  Runtime rt(2);
  struct Seen {
    bool after_caller = false;
    int value = 0;
    std::string panic;
  };
  auto seen = rt.block_on([]() -> asio::awaitable<Seen> {
    const auto strand = co_await asio::this_coro::executor;
    bool caller_done = false;
    bool saw_caller_done = false;
    auto first = spawn_on_strand(strand, [](bool& done, bool& saw) -> asio::awaitable<int> {
      saw = done;
      co_return 7;
    }(caller_done, saw_caller_done));
    auto bad = spawn_on_strand(strand, panicking_task());
    caller_done = true;
    Seen out;
    auto a = co_await first.join();
    auto b = co_await bad.join();
    out.after_caller = saw_caller_done;
    out.value = a.value_or(-1);
    out.panic = b ? std::string() : b.error().display();
    co_return out;
  }());
  EXPECT_TRUE(seen.after_caller);
  EXPECT_EQ(seen.value, 7);
  EXPECT_NE(seen.panic.find("panicked with message \"Already registered! Bug!\""), std::string::npos);
}

// is_strand accepts strands over either an io_context or the runtime's executor and rejects the
// plain executors beneath them; spawn_on_strand panics when handed a non-strand.
TEST(SpawnOnStrand, OnlyStrandsAreAccepted) {
  Runtime rt(1);
  asio::io_context ctx;
  EXPECT_TRUE(is_strand(asio::make_strand(ctx)));
  EXPECT_TRUE(is_strand(asio::make_strand(rt.executor())));
  EXPECT_FALSE(is_strand(rt.executor()));
  EXPECT_FALSE(is_strand(ctx.get_executor()));
  EXPECT_THROW(spawn_on_strand(rt.executor(), ready_value()), velto::Panic);
}

// Takes the receiver by reference, so it must outlive the awaitable; the value on the gate decides
// when the branch throws.
asio::awaitable<int> fails_when_released(Receiver<int>& gate) {
  (void)co_await gate.receive();
  throw std::runtime_error("first branch failed");
  co_return 0;
}

asio::awaitable<int> finishes_when_released(Receiver<int>& go, bool& done) {
  (void)co_await go.receive();
  done = true;
  co_return 5;
}

// The void second branch also runs to completion; the result pair carries the first branch's 7.
TEST(JoinBoth, CombinesResults) {
  Runtime rt(2);
  auto out = rt.block_on(join_both(ready_value(), []() -> asio::awaitable<void> { co_return; }()));
  EXPECT_EQ(out.first, 7);
}

TEST(JoinBoth, FailureDoesNotCancelTheOtherBranch) {
  ManualContext ctx;
  auto [gate_tx, gate_rx] = unbounded_channel<int>();
  auto [go_tx, go_rx] = unbounded_channel<int>();
  bool done = false;
  bool failed = false;
  ctx.spawn([&]() -> asio::awaitable<void> {
    try {
      (void)co_await join_both(fails_when_released(gate_rx), finishes_when_released(go_rx, done));
    } catch (const std::runtime_error&) {
      failed = true;
    }
  });
  ctx.poll();
  ASSERT_TRUE(gate_tx.send(1));
  ctx.poll();
  // the first branch has thrown; the join still waits for the second one
  EXPECT_FALSE(failed);
  EXPECT_FALSE(done);
  // Releasing the second branch lets it set done; join_both then rethrows the first branch's
  // runtime_error, which sets failed.
  ASSERT_TRUE(go_tx.send(1));
  ctx.poll();
  EXPECT_TRUE(done);
  EXPECT_TRUE(failed);
}

}  // namespace async_test
}  // namespace velto::async
