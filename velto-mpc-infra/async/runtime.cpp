#include "velto-mpc-infra/async/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <typeinfo>

namespace velto::async {

namespace {
thread_local Runtime* tls_current = nullptr;
thread_local boost::asio::io_context* tls_context = nullptr;
std::atomic<std::uint64_t> task_counter{1};
}  // namespace

// A worker: a thread running a context of its own. The concurrency hint of 1
// tells the context that only this thread runs it, so a handler it queues
// from its own thread goes to the thread's private queue without waking
// anything.
struct Runtime::Worker {
  // Lets the runtime shut a context down (destroying the handlers still
  // queued on it) before any context is destroyed.
  struct Context : boost::asio::io_context {
    Context() : boost::asio::io_context(1) {}
    using boost::asio::io_context::shutdown;
  };
  Context ctx;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
  std::thread thread;
};

Runtime::Runtime(std::size_t threads) {
  const std::size_t n = threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads;
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());
  try {
    for (auto& w : workers_) {
      w->thread = std::thread([this, ctx = &w->ctx] {
        tls_current = this;
        tls_context = ctx;
        for (;;) {
          try {
            ctx->run();
            break;
          } catch (const Panic& p) {
            // Only a detached coroutine of our own can get here; tasks catch
            // their exceptions. Keep the worker alive.
            std::fprintf(stderr, "velto runtime: unhandled panic: %s\n", p.message().c_str());
          } catch (...) {
            std::fprintf(stderr, "velto runtime: unhandled exception in a handler\n");
          }
        }
        tls_context = nullptr;
        tls_current = nullptr;
      });
    }
  } catch (...) {
    // A thread that could not be started fails the build; the ones already
    // running are stopped and joined first.
    stop_and_join();
    throw;
  }
}

Runtime::~Runtime() { stop_and_join(); }

void Runtime::stop_and_join() noexcept {
  // Every worker stops, then every context drops the handlers still queued
  // on it, before any context is destroyed: an abandoned task of one worker
  // may own a socket that is registered with another worker's context.
  for (auto& w : workers_) {
    w->guard.reset();
    w->ctx.stop();
  }
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
  for (auto& w : workers_) w->ctx.shutdown();
}

boost::asio::any_io_executor Runtime::executor() noexcept {
  const std::size_t n = workers_.size();
  std::size_t i = next_.fetch_add(1, std::memory_order_relaxed) % n;
  // Work started from a worker (a callback starting the next operation)
  // goes to another one, so that a caller that waits for it on its own
  // thread does not wait on itself.
  if (n > 1 && tls_current == this && &workers_[i]->ctx == tls_context) i = (i + 1) % n;
  return workers_[i]->ctx.get_executor();
}

boost::asio::any_io_executor Runtime::local_executor() noexcept {
  if (tls_current == this) return tls_context->get_executor();
  return executor();
}

Runtime* Runtime::current() noexcept { return tls_current; }

bool is_strand(const boost::asio::any_io_executor& ex) noexcept {
  namespace asio = boost::asio;
  return ex.target<asio::strand<asio::any_io_executor>>() != nullptr ||
         ex.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
}

std::string TaskJoinError::display() const {
  const std::string task = "task " + std::to_string(id_);
  if (kind_ == Kind::Cancelled) return task + " was cancelled";
  return task + " panicked with message " + debug_string(message_);
}

std::string TaskJoinError::debug() const {
  const std::string id = "Id(" + std::to_string(id_) + ")";
  if (kind_ == Kind::Cancelled) return "JoinError::Cancelled(" + id + ")";
  return "JoinError::Panic(" + id + ", " + debug_string(message_) + ", ..)";
}

namespace detail {

std::uint64_t next_task_id() noexcept { return task_counter.fetch_add(1, std::memory_order_relaxed); }

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    return p.message();
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

}  // namespace velto::async
