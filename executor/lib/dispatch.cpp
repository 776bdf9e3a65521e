#include "executor/lib/dispatch.hpp"

namespace velto::executor::detail {

async::JoinHandle<ManagerResult> start_manager(const boost::asio::any_io_executor& current, ExecutorBuilder builder) {
  // The manager joins the strand of the operation's task (every task of
  // the runtime has one), so that the hand-offs between the two stay on one
  // thread. Without a strand: on the library runtime the manager gets one of
  // its own on the calling worker; elsewhere (a context run by hand) it
  // shares the context of the calling task.
  if (async::is_strand(current)) return spawn_session_manager(current, std::move(builder));
  if (async::Runtime* rt = async::Runtime::current()) return spawn_executor_manager(rt->local_executor(), std::move(builder));
  return spawn_executor_manager(current, std::move(builder));
}

}  // namespace velto::executor::detail
