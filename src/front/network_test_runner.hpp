#pragma once

#include <functional>

#include "front/trace/trace_request.hpp"

namespace orbisk::front {

/// Runs network tests on the server's I/O context for the handlers, which cannot reach that
/// context themselves.
class NetworkTestRunner {
 public:
  virtual ~NetworkTestRunner() = default;

  /// Starts a path test. `done` is called once, on the server's I/O thread, unless the returned
  /// function, which cancels the test and closes its sockets, is called first.
  virtual std::function<void()> Trace(trace::TraceRequest request,
                                      std::function<void(trace::TraceOutcome)> done) = 0;
};

}  // namespace orbisk::front
