#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "front/trace/trace_request.hpp"
#include "http/deferred_work.hpp"

namespace orbisk::front::server {

/// Runs path tests for the server: resolves the host, then runs the probes on the I/O context,
/// each of which counts as lost when unanswered for `probe_timeout`.
/// At most kMaxRunning tests run at once; one more is answered as busy. A name lookup runs on
/// the worker pool and is answered after at most `lookup_bound`; a lookup still running then keeps
/// its test's place until it returns, so stuck lookups never hold more pool threads than that.
class TraceService {
 public:
  static constexpr int kMaxRunning = 4;

  TraceService(std::chrono::milliseconds lookup_bound, std::chrono::milliseconds probe_timeout);

  /// Starts a test on `executors`. `done` is called once, on the I/O executor, unless the returned
  /// function (which cancels the test and closes its sockets) is called first.
  std::function<void()> Trace(http::Executors& executors, trace::TraceRequest request,
                              std::function<void(trace::TraceOutcome)> done);

 private:
  std::chrono::milliseconds lookup_bound_;
  std::chrono::milliseconds probe_timeout_;
  std::shared_ptr<std::atomic<int>> running_;
};

}  // namespace orbisk::front::server
