#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "front/network_test_runner.hpp"
#include "front/server/iperf_service.hpp"
#include "front/server/serve.hpp"
#include "front/server/trace_service.hpp"

namespace orbisk::front::server {

/// The network tests the server runs for the handlers: path tests and throughput tests.
class NetworkTests final : public NetworkTestRunner {
 public:
  NetworkTests(boost::asio::any_io_executor io, boost::asio::thread_pool& pool,
               const ServerOptions& options)
      : traces_(io, pool, options.lookup_bound, options.probe_timeout),
        iperf_(io, pool, options.lookup_bound, options.iperf_margin) {}

  std::function<void()> Trace(trace::TraceRequest request,
                              std::function<void(trace::TraceOutcome)> done) override {
    return traces_.Trace(std::move(request), std::move(done));
  }

  std::function<void()> Iperf3(iperf::Iperf3Request request,
                               std::function<void(const orbisk::http::json::Value&)> interval,
                               std::function<void(iperf::Iperf3Outcome)> done) override {
    return iperf_.Run(std::move(request), std::move(interval), std::move(done));
  }

 private:
  TraceService traces_;
  IperfService iperf_;
};

}  // namespace orbisk::front::server
