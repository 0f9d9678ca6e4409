#pragma once

#include <functional>

#include "front/iperf/iperf_request.hpp"
#include "front/trace/trace_request.hpp"
#include "http/deferred_work.hpp"
#include "http/json.hpp"

namespace orbisk::front {

/// Runs network tests on the server's I/O context for the handlers, which capture it.
class NetworkTestRunner {
 public:
  virtual ~NetworkTestRunner() = default;

  /// Starts a path test on `executors`. `done` is called once, on the server's I/O thread, unless
  /// the returned function, which cancels the test and closes its sockets, is called first.
  virtual http::Cancel Trace(http::Executors& executors, trace::TraceRequest request,
                             std::function<void(trace::TraceOutcome)> done) = 0;

  /// Starts a throughput test on `executors`. `interval` is called with each one-second interval
  /// as it ends (an element of the result's `intervals`), then `done` once with the outcome, all
  /// on the server's I/O thread, unless the returned function is called first: it cancels the
  /// test, tells the iperf3 server so and closes the sockets.
  virtual http::Cancel Iperf3(http::Executors& executors, iperf::Iperf3Request request,
                              std::function<void(const http::json::Value&)> interval,
                              std::function<void(iperf::Iperf3Outcome)> done) = 0;
};

}  // namespace orbisk::front
