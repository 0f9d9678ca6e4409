#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include "http/deferred_work.hpp"

namespace orbisk::http {

/// Where the blocking steps of deferred work run, and how their wait ends. The server's runs
/// them on the bounded worker pool with a timer; tests run them inline on a fake clock.
class StepScheduler {
 public:
  using Task = std::function<void()>;
  virtual ~StepScheduler() = default;
  /// Runs `task` on a thread that may block.
  virtual void Post(Task task) = 0;
  /// Runs `task` like Post once `when` has passed, without holding a thread until then.
  virtual void PostAt(std::chrono::steady_clock::time_point when, Task task) = 0;
};

/// Runs blocking steps (see BlockingSteps): the wait starts at once, so the first
/// step's cost lies inside it; the first step runs through Post; whichever of the first step and
/// the wait ends last runs the second step. `done` is called once, with what the first or second
/// step threw or null, on the thread of the step that ended it. When the first step throws or
/// declines, `done` is called at once and the wait, when it ends, finds nothing left to do.
/// Takes the steps out of `work`.
void RunBlockingSteps(StepScheduler& scheduler, BlockingSteps& work,
                      std::function<void(std::exception_ptr failure)> done);

}  // namespace orbisk::http
