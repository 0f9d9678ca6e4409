#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "probes/common/command.hpp"
#include "probes/host/lsb.hpp"

namespace orbisk::stat {

/// The answers of lsb_release that status documents share (lsb_cache_seconds). A run takes tens
/// of milliseconds of CPU: when many status requests arrive at once, one run serves them all, and
/// with a period set, a successful run also answers every call that comes within that period of
/// its start, so that it serves a steady poller too; a failed run is never kept. Thread-safe.
class LsbCache {
 public:
  using Clock = std::chrono::steady_clock;

  /// `period` zero keeps nothing past the end of a run. `now` is the clock that ages a kept
  /// answer, read once by every call, before it waits for a run in progress.
  explicit LsbCache(
      std::chrono::seconds period,
      std::function<Clock::time_point()> now = [] { return Clock::now(); });

  /// Runs lsb_release at `program` through `invoker`, or takes the outcome of the run in progress
  /// or of the one kept.
  Result<std::string> Run(const probes::common::Invoker& invoker, const std::string& program);

  /// Run, for the host record to call (see probes::host::LsbRunner). The cache must outlive it.
  probes::host::LsbRunner Runner();

 private:
  // One run and its outcome, shared by every call that arrives while it runs and, when it
  // succeeded and a period is set, by every call until `kept_until`.
  struct Flight {
    bool done = false;
    Result<std::string> outcome;
    Clock::time_point kept_until;
  };

  const std::chrono::seconds period_;
  const std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::condition_variable done_cv_;
  std::shared_ptr<Flight> current_;  // the run in progress or the answer kept, if any
};

}  // namespace orbisk::stat
