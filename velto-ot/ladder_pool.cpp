#include "velto-ot/ladder_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <sched.h>

#include <boost/asio/thread_pool.hpp>

#include "velto-ot/montgomery.hpp"

namespace velto::ot {

namespace {

constexpr std::size_t kMaxPoolThreads = 8;

// Ladders per piece: a multiple of every kernel's lane count, and large
// enough that the piece's own inversion costs little beside its ladders.
constexpr std::size_t kPieceLadders = 32;

// The processors this process may run on (fewer than the machine's when it
// is pinned to some of them).
std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// The size of the pool, and one more than the helpers: no more threads than
// processors to run them, since a helper that the scheduler preempts while
// it holds a piece holds up the whole batch.
std::size_t pool_threads() {
  static const std::size_t n = std::clamp<std::size_t>(usable_processors(), 1, kMaxPoolThreads);
  return n;
}

// One spread batch: its pieces go to whoever takes them first.
struct SpreadBatch {
  std::span<const crypto::ByteArray<32>> u;
  std::span<const crypto::ByteArray<32>> k;
  std::span<crypto::ByteArray<32>> out;
  std::size_t pieces;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;  // under mutex
  std::mutex mutex;
  std::condition_variable all_done;

  bool has_pieces() const { return next.load(std::memory_order_relaxed) < pieces; }

  // Takes pieces until none is left. The spans are touched only while a
  // piece is held, so a helper that comes late touches only `next`.
  void work() {
    for (;;) {
      const std::size_t p = next.fetch_add(1, std::memory_order_relaxed);
      if (p >= pieces) return;
      const std::size_t first = p * kPieceLadders;
      const std::size_t count = std::min(kPieceLadders, u.size() - first);
      moller_ladder_batch(u.subspan(first, count), k.size() == 1 ? k : k.subspan(first, count),
                          out.subspan(first, count));
      const std::lock_guard lock(mutex);
      if (++done == pieces) all_done.notify_all();
    }
  }

  void wait_all_done() {
    std::unique_lock lock(mutex);
    all_done.wait(lock, [this] { return done == pieces; });
  }
};

// The helper threads of spread batches. An offered batch wakes every idle
// helper at once. Waking them one by one (a post per helper) lets the first
// woken helper take the caller's processor, and the caller, preempted with
// the other posts still to make, then waits for the scheduler to move it
// while one helper does the batch alone.
class HelperTeam {
 public:
  explicit HelperTeam(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) std::thread([this] { run(); }).detach();
  }

  void offer(const std::shared_ptr<SpreadBatch>& batch) {
    {
      const std::lock_guard lock(mutex_);
      open_.push_back(batch);
    }
    wake_.notify_all();
  }

  void withdraw(const SpreadBatch* batch) {
    const std::lock_guard lock(mutex_);
    std::erase_if(open_, [batch](const std::shared_ptr<SpreadBatch>& b) { return b.get() == batch; });
  }

 private:
  // Oldest batch first, so that every batch finishes as early as it can.
  void run() {
    for (;;) {
      std::shared_ptr<SpreadBatch> batch;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] {
          for (const auto& b : open_)
            if (b->has_pieces()) {
              batch = b;
              return true;
            }
          return false;
        });
      }
      batch->work();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<SpreadBatch>> open_;
};

HelperTeam& helper_team() {
  // The caller works too: one helper fewer than processors. Never destroyed,
  // as the pool.
  static HelperTeam* const team = new HelperTeam(pool_threads() - 1);
  return *team;
}

}  // namespace

boost::asio::thread_pool& ladder_pool() {
  static boost::asio::thread_pool* const pool = new boost::asio::thread_pool(pool_threads());
  return *pool;
}

void moller_ladder_batch_spread(std::span<const crypto::ByteArray<32>> u, std::span<const crypto::ByteArray<32>> k,
                                std::span<crypto::ByteArray<32>> out) {
  const std::size_t n = u.size();
  const std::size_t pieces = (n + kPieceLadders - 1) / kPieceLadders;
  // A single piece, a single processor, or lengths that the batch refuses:
  // the plain batch.
  if (pieces <= 1 || pool_threads() == 1 || out.size() != n || (k.size() != n && k.size() != 1)) {
    moller_ladder_batch(u, k, out);
    return;
  }
  auto batch = std::make_shared<SpreadBatch>();
  batch->u = u;
  batch->k = k;
  batch->out = out;
  batch->pieces = pieces;
  HelperTeam& team = helper_team();
  team.offer(batch);
  batch->work();
  batch->wait_all_done();
  team.withdraw(batch.get());
}

}  // namespace velto::ot
