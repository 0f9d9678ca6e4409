#include "probes/common/bounded_call.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace orbisk::probes::common {
namespace {

// One call; guarded by the state's mutex.
struct Job {
  std::string key;
  std::function<void()> work;
  bool done = false;
  bool abandoned = false;  // the caller stopped waiting; the helper clears the stuck mark
  std::condition_variable done_cv;
};

// A helper thread parked between calls; guarded by the state's mutex.
struct Helper {
  std::condition_variable work_cv;
  std::shared_ptr<Job> job;  // set while the helper has work
};

// Enough parked helpers for every pool thread to call at once; one beyond that ends after its
// call instead of parking.
constexpr std::size_t kMaxParkedHelpers = 16;

}  // namespace

struct BoundedCalls::State {
  std::chrono::milliseconds timeout;
  std::mutex mu;
  std::multiset<std::string, std::less<>> stuck;  // one entry per abandoned call not returned
  std::vector<std::shared_ptr<Helper>> parked;
  bool closing = false;  // the owner is gone: helpers end instead of parking
};

namespace {

void HelperLoop(std::shared_ptr<BoundedCalls::State> state, std::shared_ptr<Helper> self) {
  std::unique_lock lock(state->mu);
  for (;;) {
    self->work_cv.wait(lock, [&] { return self->job != nullptr || state->closing; });
    if (self->job == nullptr) return;
    std::shared_ptr<Job> job = std::move(self->job);
    self->job = nullptr;
    std::function<void()> work = std::move(job->work);
    lock.unlock();
    work();
    work = nullptr;  // what the work owns goes before the lock is taken again
    lock.lock();
    if (job->abandoned) {
      state->stuck.erase(state->stuck.find(job->key));
    } else {
      job->done = true;
      job->done_cv.notify_one();
    }
    if (state->closing || state->parked.size() >= kMaxParkedHelpers) return;
    state->parked.push_back(self);
  }
}

}  // namespace

BoundedCalls::BoundedCalls(std::chrono::milliseconds timeout) : state_(std::make_shared<State>()) {
  state_->timeout = timeout;
}

BoundedCalls::~BoundedCalls() {
  std::lock_guard lock(state_->mu);
  state_->closing = true;
  for (const auto& helper : state_->parked) helper->work_cv.notify_one();
  state_->parked.clear();
}

std::chrono::milliseconds BoundedCalls::timeout() const { return state_->timeout; }

CallOutcome BoundedCalls::Call(std::string_view key, std::function<void()> work) const {
  std::unique_lock lock(state_->mu);
  if (state_->stuck.contains(key)) return CallOutcome::kStuck;
  std::shared_ptr<Helper> helper;
  if (!state_->parked.empty()) {
    helper = std::move(state_->parked.back());
    state_->parked.pop_back();
  } else {
    helper = std::make_shared<Helper>();
    try {
      std::thread(HelperLoop, state_, helper).detach();
    } catch (const std::system_error&) {
      return CallOutcome::kNotStarted;
    }
  }
  auto job = std::make_shared<Job>();
  job->key.assign(key);
  job->work = std::move(work);
  helper->job = job;
  helper->work_cv.notify_one();
  // The limit counts from the hand-over, which covers a slow thread start.
  const auto deadline = std::chrono::steady_clock::now() + state_->timeout;
  if (job->done_cv.wait_until(lock, deadline, [&] { return job->done; })) {
    return CallOutcome::kDone;
  }
  job->abandoned = true;
  state_->stuck.insert(job->key);
  return CallOutcome::kTimedOut;
}

const BoundedCalls& DefaultBoundedCalls() {
  static const BoundedCalls calls;
  return calls;
}

}  // namespace orbisk::probes::common
