#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <thread>
#include <utility>

#include "http/deferred_steps.hpp"
#include "http/router.hpp"

namespace orbisk::testing {

/// Runs the steps of deferred work on the calling thread, the server's runner unchanged: Post
/// runs a step at once; a wait ends only when the test moves the fake clock past it, or sleeps
/// through it on the real clock.
class InlineSteps final : public http::StepScheduler {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  void Post(Task task) override { task(); }
  void PostAt(TimePoint when, Task task) override { waits_.emplace(when, std::move(task)); }

  /// Moves the fake clock to `now`: the waits that end by then run, in time order.
  void AdvanceTo(TimePoint now) {
    while (!waits_.empty() && waits_.begin()->first <= now) RunFirstWait();
  }

  /// Runs every pending wait in time order, sleeping on the real clock until each has passed.
  void SleepThroughWaits() {
    while (!waits_.empty()) {
      std::this_thread::sleep_until(waits_.begin()->first);
      RunFirstWait();
    }
  }

  std::size_t PendingWaits() const { return waits_.size(); }

 private:
  void RunFirstWait() {
    auto node = waits_.extract(waits_.begin());
    node.mapped()();
  }

  std::multimap<TimePoint, Task> waits_;
};

/// How a test lets the waits of deferred work pass.
enum class Waits { kFakeClock, kRealClock };

/// Completes a dispatched request's deferred work, if any (blocking steps): its steps through the
/// server's runner on InlineSteps, then Finish. On the fake clock every wait ends at once.
inline void RunDeferred(const http::Router& router, const http::Request& request,
                        http::Exchange& exchange, Waits waits = Waits::kFakeClock) {
  if (!exchange.deferred) return;
  InlineSteps steps;
  std::exception_ptr failure;
  http::RunBlockingSteps(steps, std::get<http::BlockingSteps>(exchange.deferred->mode),
                         [&failure](std::exception_ptr f) { failure = std::move(f); });
  if (waits == Waits::kRealClock) {
    steps.SleepThroughWaits();
  } else {
    steps.AdvanceTo(InlineSteps::TimePoint::max());
  }
  router.Finish(request, exchange, failure);
}

/// A request's answer from start to end: Dispatch, then RunDeferred.
inline http::Response Answer(const http::Router& router, const http::Request& request,
                             Waits waits = Waits::kFakeClock) {
  http::Exchange exchange = router.Dispatch(request);
  RunDeferred(router, request, exchange, waits);
  return std::move(exchange.response);
}

}  // namespace orbisk::testing
