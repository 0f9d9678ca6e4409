#include "http/deferred_steps.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "base/call_once.hpp"

namespace orbisk::http {
namespace {

// One run's state, shared by the tasks handed to the scheduler. The first step, the wait and
// the second step hand over through `arrivals_left`; `done` is taken by the one call that ends.
struct Steps {
  std::function<bool()> first;
  std::function<void()> second;
  base::CallOnce<void(std::exception_ptr)> done;
  std::atomic<int> arrivals_left{1};
  std::exception_ptr failure;

  void RunFirst() {
    bool proceed = true;
    try {
      if (first) proceed = first();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure || !proceed) {
      Complete();
      return;
    }
    Arrive();
  }

  // Called by the first step and by the end of the wait: the last of them runs the second step.
  void Arrive() {
    if (arrivals_left.fetch_sub(1) != 1) return;
    try {
      if (second) second();
    } catch (...) {
      failure = std::current_exception();
    }
    Complete();
  }

  void Complete() { done(failure); }
};

}  // namespace

void RunBlockingSteps(StepScheduler& scheduler, BlockingSteps& work,
                      std::function<void(std::exception_ptr failure)> done) {
  auto steps = std::make_shared<Steps>();
  steps->first = std::move(work.first);
  steps->second = std::move(work.second);
  steps->done = std::move(done);
  if (work.wait_until) {
    // Both the first step and the wait must end before the second step.
    steps->arrivals_left = 2;
    scheduler.PostAt(*work.wait_until, [steps] { steps->Arrive(); });
  }
  scheduler.Post([steps] { steps->RunFirst(); });
}

}  // namespace orbisk::http
