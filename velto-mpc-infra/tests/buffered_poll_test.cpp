// Buffered collection on an executor, the collectors, receive-next and the
// per-peer iterators. Messages are fed straight into the executor's inbound
// channel; the coroutines run on a context stepped by hand.
#include "velto-mpc-infra/async/asio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto-mpc-infra/buffered_poll.hpp"
#include "velto-mpc-infra/tests/executor_test_util.hpp"

namespace velto::testing {
namespace buffered_poll_test {

using Value = crypto::ByteArray<32>;

// Builds the value that payload_of(b) decodes to.
Value value_of(std::uint8_t b) {
  Value v;
  v.fill(b);
  return v;
}

// 32 bytes is exactly the size of a Value.
crypto::Bytes payload_of(std::uint8_t b) { return filled(32, b); }

// Polls a collection of 32-byte values to its end or first error.
struct PollLog {
  std::vector<std::uint16_t> senders;
  // The first byte tells apart two messages from the same sender, because each payload is filled
  // with one byte.
  std::vector<std::uint8_t> first_bytes;
  // Left empty when the collection ends normally.
  std::optional<std::string> error;
};

asio::awaitable<PollLog> poll_all(ProtocolExecutor& e, std::vector<PartyId> ids) {
  PollLog log;
  auto poll = BufferedPoll::start(e, ids);
  for (;;) {
    // An error ends the collection, an empty optional means every awaited party has been heard
    // from, and otherwise the item carries the sender and the decoded value.
    auto item = co_await poll.next<Value>();
    if (!item) {
      log.error = item.error()->display();
      break;
    }
    if (!*item) break;
    log.senders.push_back((*item)->sender.value());
    log.first_bytes.push_back((*item)->value[0]);
  }
  co_return log;
}

// The awaited list holds only the caller's own id, so there is nothing to wait for.
TEST(BufferedPollTest, OwnIdOnlyFinishesAtOnce) {
  auto d = DetachedExecutor::open(pid(1), {pid(1), pid(2)});
  auto log = run_here(poll_all(*d.executor, {pid(1)}));
  EXPECT_TRUE(log.senders.empty());
  EXPECT_FALSE(log.error);
}

TEST(BufferedPollTest, AwaitedInArrivalOrderOthersKeptForLater) {
  auto d = DetachedExecutor::open(pid(1), {pid(1), pid(2), pid(3), pid(4), pid(5)});
  d.feed(3, payload_of(3));
  d.feed(2, payload_of(2));
  d.feed(2, payload_of(0x22));  // a second message of 2 under the same tag
  d.feed(4, payload_of(4));     // not awaited now
  d.feed(5, payload_of(5));
  // Awaited messages come out in arrival order (3, 2, 5), and the second message from 2 plus the
  // one from 4 are held, which makes the 2 early messages.
  auto first = run_here(poll_all(*d.executor, {pid(2), pid(3), pid(5)}));
  EXPECT_EQ(first.senders, (std::vector<std::uint16_t>{3, 2, 5}));
  EXPECT_EQ(first.first_bytes, (std::vector<std::uint8_t>{3, 2, 5}));
  EXPECT_EQ(d.executor->collection().early_messages.size(), 2u);

  // Later collections find the held messages first, in arrival order.
  d.feed(4, payload_of(0x44));
  // Held messages come first in their arrival order, so party 2's 0x22 precedes party 4's first
  // payload, and 0x44 stays held for the next collection.
  auto second = run_here(poll_all(*d.executor, {pid(4), pid(2)}));
  EXPECT_EQ(second.senders, (std::vector<std::uint16_t>{2, 4}));
  EXPECT_EQ(second.first_bytes, (std::vector<std::uint8_t>{0x22, 4}));
  auto third = run_here(poll_all(*d.executor, {pid(4)}));
  EXPECT_EQ(third.first_bytes, (std::vector<std::uint8_t>{0x44}));
}

TEST(BufferedPollTest, HoldsCapacityUnexpectedMessagesAndRefusesTheNext) {
  // Runs once with exactly the holding capacity of unexpected messages and once with one message
  // more.
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    auto d = DetachedExecutor::open(pid(1), {pid(1), pid(2), pid(3)}, /*capacity=*/256);
    ManualContext ctx;
    std::optional<PollLog> log;
    const std::vector<PartyId> awaited{pid(2)};
    ctx.spawn([&]() -> asio::awaitable<void> { log = co_await poll_all(*d.executor, awaited); });
    // Party 3 is not awaited: 256 of its messages are held (fed in rounds,
    // as the channel holds 256 at a time).
    for (std::size_t i = 0; i < 256 + extra; ++i) {
      d.feed(3, payload_of(3));
      // The context is polled after each message, so the collection moves it from the channel into
      // the buffer before the next is fed.
      ctx.poll();
    }
    if (extra == 0) {
      ASSERT_FALSE(log.has_value());  // still waiting for party 2
      EXPECT_EQ(d.executor->collection().early_messages.size(), 256u);
      d.feed(2, payload_of(2));
      ctx.poll();
      ASSERT_TRUE(log.has_value());
      EXPECT_EQ(log->senders, (std::vector<std::uint16_t>{2}));
    } else {
      // The 257th unexpected message ends the collection with an error, and the buffer stays at
      // 256.
      ASSERT_TRUE(log.has_value());
      EXPECT_EQ(log->error, "Too many messages have came from unexpected parties");
      EXPECT_EQ(d.executor->collection().early_messages.size(), 256u);
    }
  }
}

TEST(BufferedPollTest, DecodingTakesTheFirst32BytesAndRefusesShortPayloads) {
  auto d = DetachedExecutor::open(pid(1), {pid(1), pid(2), pid(3)});
  crypto::Bytes forty = filled(40, 7);
  // The byte past the first 32 is set to 0xee but never read, so the decoded value is all 7s.
  forty[32] = 0xee;
  d.feed(2, std::move(forty));
  // 31 bytes is too short for a Value, so decoding it fails after party 2's item is handed out.
  d.feed(3, filled(31, 9));
  auto log = run_here(poll_all(*d.executor, {pid(2), pid(3)}));
  EXPECT_EQ(log.first_bytes, (std::vector<std::uint8_t>{7}));
  EXPECT_EQ(log.error, "Out of bounds");
  // The short message's sender is no longer awaited.
  EXPECT_TRUE(d.executor->collection().waiting.empty());
}

TEST(BufferedPollTest, ClosedInboundChannelReportsTheEndedManager) {
  auto d = DetachedExecutor::open(pid(1), {pid(1), pid(2)});
  d.feed(2, payload_of(1));
  // The inbound channel is closed after one message has already been queued.
  d.inbound.reset();
  // What was queued before the close is still handed out.
  auto log = run_here(poll_all(*d.executor, {pid(2)}));
  EXPECT_EQ(log.senders, (std::vector<std::uint16_t>{2}));
  // With the queued message used up, the closed channel now surfaces as an error.
  auto again = run_here(poll_all(*d.executor, {pid(2)}));
  EXPECT_EQ(again.error, "The manager channel was closed");
}

TEST(BufferedPollTest, StartingOverAnUnfinishedCollectionIsABug) {
  auto d = DetachedExecutor::open(pid(1), {pid(1), pid(2)});
  // The first collection still awaits party 2, so its buffer is not empty.
  auto first = BufferedPoll::start(*d.executor, d.executor->parties());
  (void)first;
  // The panic's message is checked, and ADD_FAILURE catches the case where no panic is thrown.
  try {
    (void)BufferedPoll::start(*d.executor, d.executor->parties());
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "Should never be left with a non-empty buffer");
  }
}

TEST(Collectors, MapByPartyAndArrivalOrder) {
  auto d = DetachedExecutor::open(pid(2), {pid(1), pid(2), pid(3), pid(4)});
  d.feed(4, payload_of(4));
  d.feed(1, payload_of(1));
  d.feed(3, payload_of(3));
  auto map = run_here(collect_map<Value>(*d.executor));
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 3u);
  // The map is ordered by party id, so party 1 comes first even though it arrived second.
  EXPECT_EQ((*map)[0].first, pid(1));
  EXPECT_EQ(map->at(pid(4)), value_of(4));

  d.feed(3, payload_of(3));
  d.feed(1, payload_of(1));
  d.feed(4, payload_of(4));
  // This collector keeps arrival order instead, giving 3, 1, 4.
  auto list = run_here(collect_in_arrival_order<Value>(*d.executor));
  ASSERT_TRUE(list.has_value());
  std::vector<std::uint16_t> order;
  for (const auto& r : *list) order.push_back(r.sender.value());
  EXPECT_EQ(order, (std::vector<std::uint16_t>{3, 1, 4}));
}

TEST(ReceiveNext, OldestHeldMessageFirstThenInbound) {
  auto d = DetachedExecutor::open(pid(1), {pid(1), pid(2), pid(3)});
  d.feed(3, payload_of(3));
  d.feed(2, payload_of(2));
  d.feed(3, payload_of(0x33));
  // Awaiting 2 leaves both messages of 3 held.
  auto log = run_here(poll_all(*d.executor, {pid(2)}));
  EXPECT_EQ(log.senders, (std::vector<std::uint16_t>{2}));
  d.feed(2, payload_of(0x22));
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 3; ++i) {
    // Each call takes one message: the two held from party 3, oldest first, and then party 2's
    // from the channel.
    auto r = run_here(receive_next<Value>(*d.executor));
    ASSERT_TRUE(r.has_value());
    got.push_back(r->value[0]);
  }
  EXPECT_EQ(got, (std::vector<std::uint8_t>{3, 0x33, 0x22}));
}

TEST(PeerPairsTest, OpensBothDirectionsPerPeerInPartyOrder) {
  auto d = DetachedExecutor::open(pid(2), {pid(1), pid(2), pid(3)});
  // The child tags are derived from this parent tag and an ordered pair of party ids.
  const UcTag parent = d.executor->tag();
  {
    auto pairs = peer_pairs(*d.executor);
    // For party 2 of 1..3 there is one pair per peer, in ascending peer order.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].peer, pid(1));
    // first is derived with (own id, peer) and second with (peer, own id), so the two directions
    // get distinct tags.
    EXPECT_EQ(pairs[0].first.executor().tag(), child_pair_uc_tag(parent, pid(2), pid(1)));
    EXPECT_EQ(pairs[0].second.executor().tag(), child_pair_uc_tag(parent, pid(1), pid(2)));
    EXPECT_EQ(pairs[1].first.peer(), pid(3));
  }
  std::vector<UcTag> registered;
  // Only Register commands are kept, and they come out per peer, with the own-first tag before the
  // peer-first tag.
  for (auto& c : d.drain())
    if (auto* r = std::get_if<manager_message::Register>(&c)) registered.push_back(r->tag);
  EXPECT_EQ(registered, (std::vector<UcTag>{child_pair_uc_tag(parent, pid(2), pid(1)),
                                            child_pair_uc_tag(parent, pid(1), pid(2)),
                                            child_pair_uc_tag(parent, pid(2), pid(3)),
                                            child_pair_uc_tag(parent, pid(3), pid(2))}));
}

TEST(PeerPairsTest, WithMapHandsEachPeerItsValue) {
  auto d = DetachedExecutor::open(pid(2), {pid(1), pid(2), pid(3)});
  PartyMap<std::string> map;
  map.insert(pid(3), "three");
  map.insert(pid(1), "one");
  map.insert(pid(2), "own");
  // The caller's own entry is skipped, and each pair points at its peer's value in the map.
  auto pairs = peer_pairs_with(*d.executor, map);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(*pairs[0].second, "one");
  EXPECT_EQ(pairs[1].first.peer, pid(3));
  EXPECT_EQ(*pairs[1].second, "three");
}

}  // namespace buffered_poll_test
}  // namespace velto::testing
