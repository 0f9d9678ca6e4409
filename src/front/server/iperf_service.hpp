#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "front/iperf/iperf_request.hpp"
#include "http/deferred_work.hpp"
#include "http/json.hpp"

namespace orbisk::front::server {

/// Runs throughput tests for the server, one at a time (an iperf3 server runs one test at a
/// time anyway): resolves the host on the worker pool within `lookup_bound`, then runs the test on
/// the I/O context. The whole test, lookup included, ends after its time plus `margin` at the
/// latest, so a server that stalls cannot hold the agent longer.
class IperfService {
 public:
  IperfService(std::chrono::milliseconds lookup_bound, std::chrono::milliseconds margin);

  /// Starts a test (see NetworkTestRunner::Iperf3).
  std::function<void()> Run(http::Executors& executors, iperf::Iperf3Request request,
                            std::function<void(const orbisk::http::json::Value&)> interval,
                            std::function<void(iperf::Iperf3Outcome)> done);

 private:
  std::chrono::milliseconds lookup_bound_;
  std::chrono::milliseconds margin_;
  std::shared_ptr<std::atomic<bool>> running_;
};

}  // namespace orbisk::front::server
