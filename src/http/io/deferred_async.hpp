#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <exception>
#include <memory>

#include "base/worker_pool.hpp"
#include "http/deferred_steps.hpp"

namespace orbisk::http {

namespace asio = boost::asio;

/// The production scheduler of deferred work: steps on the worker pool, waits on its timed work,
/// so no thread is held during a wait.
class PoolScheduler final : public StepScheduler {
 public:
  explicit PoolScheduler(base::WorkerPool& pool) : pool_(pool) {}
  void Post(Task task) override;
  void PostAt(std::chrono::steady_clock::time_point when, Task task) override;

 private:
  base::WorkerPool& pool_;
};

/// What the blocking steps threw, or null. A struct, since Asio would rethrow a bare
/// exception_ptr completion inside the coroutine, before the recovery handler could see it.
struct StepsOutcome {
  std::exception_ptr failure;
};

/// Runs blocking steps on the pool (RunBlockingSteps) and completes `token` with
/// their outcome, on the completion handler's own executor (the connection's strand).
template <class Token>
auto AsyncBlockingSteps(PoolScheduler& scheduler, BlockingSteps& work, Token&& token) {
  return asio::async_initiate<Token, void(StepsOutcome)>(
      [&scheduler, &work](auto handler) {
        using Handler = decltype(handler);
        // Move-only handlers meet a copyable callback through one shared slot.
        auto slot = std::make_shared<Handler>(std::move(handler));
        RunBlockingSteps(scheduler, work, [slot](std::exception_ptr failure) {
          auto executor = asio::get_associated_executor(*slot);
          asio::dispatch(executor,
                         [slot, failure]() mutable { std::move (*slot)(StepsOutcome{failure}); });
        });
      },
      token);
}

}  // namespace orbisk::http
