#pragma once

#include <functional>

#include "http/deferred_work.hpp"
#include "nettest/trace/trace_request.hpp"

namespace orbisk::nettest::trace {

/// Runs path tests for the /mtr handler, which captures it; TraceService runs them on the
/// server's I/O context.
class PathTests {
 public:
  virtual ~PathTests() = default;

  /// Starts a path test on the server's executors. `done` is called once, on the I/O thread,
  /// unless the returned Cancel, which cancels the test and closes its sockets, is called first.
  virtual http::Cancel Start(http::Executors& executors, TraceRequest request,
                             std::function<void(TraceOutcome)> done) = 0;
};

}  // namespace orbisk::nettest::trace
