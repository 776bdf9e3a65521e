// The threads that run the base OT's ladders, apart from the async runtime's.
#pragma once

#include <span>

#include <boost/asio/thread_pool.hpp>

#include "crypto/bytes.hpp"

namespace velto::ot {

// One pool per process (a thread per processor the process may run on, at
// most 8), built on first use and never shut down, as the runtime.
boost::asio::thread_pool& ladder_pool();

// moller_ladder_batch, with the batch cut into pieces that idle helper
// threads (one fewer than the pool has) share with the caller. The caller
// works through the pieces itself and returns once every piece is done, so
// no piece waits on a busy helper: on a machine without idle threads this is
// the plain batch. Results are those of moller_ladder_batch on the whole
// batch; constant time in u and k as it is.
void moller_ladder_batch_spread(std::span<const crypto::ByteArray<32>> u, std::span<const crypto::ByteArray<32>> k,
                                std::span<crypto::ByteArray<32>> out);

}  // namespace velto::ot
