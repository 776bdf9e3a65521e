#include "velto-ot/ladder_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

#include "velto-ot/montgomery.hpp"

namespace velto::ot {

namespace {

constexpr std::size_t kMaxPoolThreads = 8;

// Ladders per piece: a multiple of every kernel's lane count, and large
// enough that the piece's own inversion costs little beside its ladders.
constexpr std::size_t kPieceLadders = 32;

}  // namespace

boost::asio::thread_pool& ladder_pool() {
  static boost::asio::thread_pool* const pool =
      new boost::asio::thread_pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxPoolThreads));
  return *pool;
}

void moller_ladder_batch_spread(std::span<const crypto::ByteArray<32>> u, std::span<const crypto::ByteArray<32>> k,
                                std::span<crypto::ByteArray<32>> out) {
  const std::size_t n = u.size();
  const std::size_t pieces = (n + kPieceLadders - 1) / kPieceLadders;
  // A single piece, or lengths that the batch refuses: the plain batch.
  if (pieces <= 1 || out.size() != n || (k.size() != n && k.size() != 1)) {
    moller_ladder_batch(u, k, out);
    return;
  }

  // Helpers that start after the last piece was taken touch only `next`, so
  // the counters live as long as the last helper, not just this call.
  struct Progress {
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;  // under mutex
    std::mutex mutex;
    std::condition_variable all_done;
  };
  auto progress = std::make_shared<Progress>();
  auto work = [progress, u, k, out, n, pieces] {
    for (;;) {
      const std::size_t p = progress->next.fetch_add(1, std::memory_order_relaxed);
      if (p >= pieces) return;
      const std::size_t first = p * kPieceLadders;
      const std::size_t count = std::min(kPieceLadders, n - first);
      moller_ladder_batch(u.subspan(first, count), k.size() == 1 ? k : k.subspan(first, count),
                          out.subspan(first, count));
      const std::lock_guard lock(progress->mutex);
      if (++progress->done == pieces) progress->all_done.notify_all();
    }
  };
  const std::size_t helpers = std::min(pieces - 1, kMaxPoolThreads - 1);
  for (std::size_t i = 0; i < helpers; ++i) boost::asio::post(ladder_pool(), work);
  work();
  std::unique_lock lock(progress->mutex);
  progress->all_done.wait(lock, [&] { return progress->done == pieces; });
}

}  // namespace velto::ot
