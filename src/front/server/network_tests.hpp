#pragma once

#include <chrono>

#include "front/network_test_runner.hpp"
#include "front/server/iperf_service.hpp"
#include "front/server/trace_service.hpp"

namespace orbisk::front::server {

/// The network tests the agent runs for the handlers: path tests and throughput tests.
class NetworkTests final : public NetworkTestRunner {
 public:
  NetworkTests(std::chrono::milliseconds lookup_bound, std::chrono::milliseconds probe_timeout,
               std::chrono::milliseconds iperf_margin)
      : traces_(lookup_bound, probe_timeout), iperf_(lookup_bound, iperf_margin) {}

  http::Cancel Trace(http::Executors& executors, trace::TraceRequest request,
                     std::function<void(trace::TraceOutcome)> done) override {
    return traces_.Trace(executors, std::move(request), std::move(done));
  }

  http::Cancel Iperf3(http::Executors& executors, iperf::Iperf3Request request,
                      std::function<void(const http::json::Value&)> interval,
                      std::function<void(iperf::Iperf3Outcome)> done) override {
    return iperf_.Run(executors, std::move(request), std::move(interval), std::move(done));
  }

 private:
  TraceService traces_;
  IperfService iperf_;
};

}  // namespace orbisk::front::server
