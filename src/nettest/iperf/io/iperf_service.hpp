#pragma once

#include <chrono>
#include <functional>

#include "nettest/admission.hpp"
#include "nettest/iperf/throughput_tests.hpp"

namespace orbisk::nettest::iperf {

/// Runs throughput tests on the server's executors, one at a time (an iperf3 server runs one test
/// at a time anyway): resolves the host on the worker pool within `lookup_bound`, then runs the
/// test on the I/O context. The whole test, lookup included, ends after its time plus `margin` at
/// the latest, so a server that stalls cannot hold the agent longer. Holds no executor of its own:
/// it is made before the server, which hands its executors to each start.
class IperfService final : public ThroughputTests {
 public:
  /// `second`: the length of each of a test's seconds (one second but in tests).
  IperfService(std::chrono::milliseconds lookup_bound, std::chrono::milliseconds margin,
               std::chrono::milliseconds second = std::chrono::seconds(1));

  http::Cancel Start(http::Executors& executors, Iperf3Request request,
                     std::function<void(const http::json::Value&)> interval,
                     std::function<void(Iperf3Outcome)> done) override;

 private:
  std::chrono::milliseconds lookup_bound_;
  std::chrono::milliseconds margin_;
  std::chrono::milliseconds second_;
  Admission admission_;
};

}  // namespace orbisk::nettest::iperf
