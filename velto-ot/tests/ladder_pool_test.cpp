#include "velto-ot/ladder_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include <boost/asio/post.hpp>

#include "crypto/chacha.hpp"
#include "crypto/error.hpp"
#include "velto-ot/montgomery.hpp"
#include "velto-ot/tests/test_util.hpp"

namespace velto::ot {
namespace ladder_pool_test {

using Points = std::vector<crypto::ByteArray<32>>;
using testing::random_values;

// The spread batch is the plain batch, at sizes around the piece length,
// with one scalar for all and with a scalar per ladder.
TEST(LadderBatchSpread, EqualsThePlainBatch) {
  crypto::ChaCha8Rng rng(crypto::ByteArray<32>{21});
  for (const std::size_t n : {0, 1, 31, 32, 33, 64, 100, 128, 256, 257}) {
    const Points u = random_values(rng, n);
    for (const std::size_t scalars : {std::size_t{1}, n}) {
      if (scalars == 0) continue;
      const Points k = random_values(rng, scalars);
      Points plain(n);
      Points spread(n);
      moller_ladder_batch(u, k, plain);
      moller_ladder_batch_spread(u, k, spread);
      EXPECT_EQ(spread, plain) << n << " ladders, " << scalars << " scalars";
    }
  }
}

TEST(LadderBatchSpread, MismatchedLengthsPanicAsThePlainBatchDoes) {
  const Points u(40), k(3);
  Points out(40);
  EXPECT_THROW(moller_ladder_batch_spread(u, k, out), velto::Panic);
  Points short_out(39);
  EXPECT_THROW(moller_ladder_batch_spread(u, Points(1), short_out), velto::Panic);
}

// Every pool thread inside a spread batch at once, each waiting for its own
// pieces, with more batches open than there are helpers: the callers work
// through their pieces themselves, so all finish whether a helper comes or
// not.
TEST(LadderBatchSpread, CallersOnEveryPoolThreadAllFinish) {
  crypto::ChaCha8Rng rng(crypto::ByteArray<32>{22});
  constexpr std::size_t kCallers = 24;
  std::vector<Points> u(kCallers), k(kCallers), out(kCallers), expected(kCallers);
  for (std::size_t c = 0; c < kCallers; ++c) {
    u[c] = random_values(rng, 200);
    k[c] = random_values(rng, 1);
    out[c].resize(200);
    expected[c].resize(200);
    moller_ladder_batch(u[c], k[c], expected[c]);
  }
  std::atomic<std::size_t> finished{0};
  for (std::size_t c = 0; c < kCallers; ++c) {
    boost::asio::post(ladder_pool(), [&, c] {
      moller_ladder_batch_spread(u[c], k[c], out[c]);
      finished.fetch_add(1);
      finished.notify_all();
    });
  }
  for (std::size_t seen = finished.load(); seen < kCallers; seen = finished.load()) finished.wait(seen);
  for (std::size_t c = 0; c < kCallers; ++c) EXPECT_EQ(out[c], expected[c]) << c;
}

}  // namespace ladder_pool_test
}  // namespace velto::ot
