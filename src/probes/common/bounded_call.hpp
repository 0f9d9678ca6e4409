#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orbisk::probes::common {

/// How long a scrape waits for the reads of one source of device attributes.
inline constexpr std::chrono::milliseconds kBoundedCallTimeout{2000};

/// What became of a bounded call.
enum class CallOutcome {
  kDone,        // the work ended within the time limit
  kTimedOut,    // it did not; it goes on on its helper, and its source is marked stuck
  kStuck,       // not run: an abandoned call for the same source has not returned yet
  kNotStarted,  // not run: no helper thread could be started
};

/// One piece of work of a batch, and the source it reads (its key for the stuck marks).
struct BoundedWork {
  std::string key;
  std::function<void()> work;
};

/// What became of one piece of a batch, and how long it ran (for a time-out: until it was
/// abandoned; nothing when it did not run).
struct BoundedResult {
  CallOutcome outcome = CallOutcome::kNotStarted;
  std::chrono::nanoseconds took{0};
};

/// A batch of BoundedCalls::StartEach, running on its helper while the caller does other work.
class StartedBatch {
 public:
  StartedBatch(StartedBatch&&) noexcept;
  StartedBatch& operator=(StartedBatch&&) noexcept;
  /// Waits as Wait does when nobody did, so that a hung piece is still marked stuck.
  ~StartedBatch();

  /// The results in the pieces' order, once each piece is done or abandoned: at most the time
  /// limit for each from the moment the helper started on it, so a piece that has run past the
  /// limit by now is abandoned at once. Only the first call waits; later ones return nothing.
  std::vector<BoundedResult> Wait();

  /// The pieces, the batch on its helper, the results so far (opaque).
  struct Progress;

 private:
  friend class BoundedCalls;
  explicit StartedBatch(std::unique_ptr<Progress> progress);
  std::unique_ptr<Progress> progress_;
};

/// Work with a time limit, for reads that a wedged device can hold for long (a hwmon chip on a
/// hung bus, a driver waiting on firmware) and that nothing can interrupt. The work runs on a
/// helper thread, one call per helper at a time, and the caller waits at most the time limit.
/// A call that passes it is abandoned and its source (`key`) remembered as stuck: further calls
/// for it fail at once until the abandoned one returns, so helpers never pile up behind one dead
/// device. Helpers are parked between calls and reused. Safe to use from several threads.
class BoundedCalls {
 public:
  explicit BoundedCalls(std::chrono::milliseconds timeout = kBoundedCallTimeout);
  /// Parked helpers end; a helper still in a call ends when its call returns.
  ~BoundedCalls();
  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;

  /// Runs `work` on a helper. The work must own everything it touches, since an abandoned call
  /// outlives the caller's wait.
  CallOutcome Call(std::string_view key, std::function<void()> work) const;

  /// Runs the pieces one after the other on one helper, each bounded on its own: the caller
  /// waits at most the time limit for each, from the moment the helper starts on it, and is
  /// woken once, at the end (one hand-over for the lot instead of one per piece). A piece that
  /// passes the limit is abandoned as a single call would be, and the pieces after it go to
  /// another helper; a piece whose source is stuck is not run. Results in the pieces' order.
  std::vector<BoundedResult> CallEach(std::vector<BoundedWork> works) const;

  /// CallEach in two halves: hands the pieces over now, and the caller waits later, when it
  /// needs the results; a helper that finished meanwhile costs the caller no sleep at all.
  StartedBatch StartEach(std::vector<BoundedWork> works) const;

  std::chrono::milliseconds timeout() const;

  /// The calls in progress, the stuck sources and the parked helpers (opaque).
  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the helpers, which may outlive this object
};

/// The process-wide instance, with the shipped time limit.
const BoundedCalls& DefaultBoundedCalls();

}  // namespace orbisk::probes::common
