#pragma once

#include <functional>

#include "http/deferred_work.hpp"
#include "http/json.hpp"
#include "nettest/iperf/iperf_request.hpp"

namespace orbisk::nettest::iperf {

/// Runs throughput tests for the /iperf3 and /iperf3ws handlers, which capture it; IperfService
/// runs them on the server's I/O context.
class ThroughputTests {
 public:
  virtual ~ThroughputTests() = default;

  /// Starts a throughput test on the server's executors. `interval` is called with each
  /// one-second interval as it ends (an element of the result's `intervals`), then `done` once
  /// with the outcome, all on the I/O thread, unless the returned Cancel is called first: it
  /// cancels the test, tells the iperf3 server so and closes the sockets.
  virtual http::Cancel Start(http::Executors& executors, Iperf3Request request,
                             std::function<void(const http::json::Value&)> interval,
                             std::function<void(Iperf3Outcome)> done) = 0;
};

}  // namespace orbisk::nettest::iperf
