#pragma once

#include <chrono>
#include <functional>

#include "nettest/admission.hpp"
#include "nettest/options.hpp"
#include "nettest/trace/path_tests.hpp"

namespace orbisk::nettest::trace {

/// Runs path tests on the server's executors: resolves the host, then runs the probes on the I/O
/// context, a round every `round_interval`, each probe lost when unanswered for `probe_timeout`
/// (the waits of `waits`). At most kMaxRunning
/// tests run at once; one more is answered as busy. A name lookup runs on the worker pool and is
/// answered after at most `lookup_bound`; a lookup still running then keeps its test's place until
/// it returns, so stuck lookups never hold more pool threads than that. Holds no executor of its
/// own: it is made before the server, which hands its executors to each start.
class TraceService final : public PathTests {
 public:
  static constexpr int kMaxRunning = 4;

  explicit TraceService(const Options& waits);

  http::Cancel Start(http::Executors& executors, TraceRequest request,
                     std::function<void(TraceOutcome)> done) override;

 private:
  Options waits_;
  Admission admission_;
};

}  // namespace orbisk::nettest::trace
