#include "probes/common/bounded_call.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace orbisk::probes::common {
namespace {

using Clock = std::chrono::steady_clock;

// Pieces handed to one helper, run one after the other; guarded by the state's mutex. The caller
// waits for each piece in turn but is woken only at the end.
struct Batch {
  std::vector<BoundedWork> works;
  std::vector<BoundedResult> results;
  std::size_t taken = 0;        // pieces the helper has started on
  std::size_t done = 0;         // pieces finished
  Clock::time_point started{};  // when the helper started on the piece after the finished ones
  bool abandoned = false;       // the caller gave up on the first unfinished piece
  std::condition_variable done_cv;
};

// A helper thread parked between batches; guarded by the state's mutex.
struct Helper {
  std::condition_variable work_cv;
  std::shared_ptr<Batch> batch;  // set while the helper has work
};

// Enough parked helpers for every pool thread to call at once; one beyond that ends after its
// batch instead of parking.
constexpr std::size_t kMaxParkedHelpers = 16;

}  // namespace

struct BoundedCalls::State {
  std::chrono::milliseconds timeout;
  std::mutex mu;
  std::multiset<std::string, std::less<>> stuck;  // one entry per abandoned piece not returned
  std::vector<std::shared_ptr<Helper>> parked;
  bool closing = false;  // the owner is gone: helpers end instead of parking
};

namespace {

// Works through one batch; returns with the lock held when the batch is finished or abandoned.
void RunBatch(BoundedCalls::State& state, Batch& batch, std::unique_lock<std::mutex>& lock) {
  while (batch.done < batch.works.size()) {
    const std::size_t i = batch.done;
    if (batch.abandoned) {
      // Given up on before this helper got to it (a slow thread start): never run, so its mark
      // goes at once.
      state.stuck.erase(state.stuck.find(batch.works[i].key));
      return;
    }
    batch.taken = i + 1;
    batch.started = Clock::now();
    std::function<void()> work = std::move(batch.works[i].work);
    lock.unlock();
    work();
    work = nullptr;  // what the work owns goes before the lock is taken again
    const Clock::time_point ended = Clock::now();
    lock.lock();
    if (batch.abandoned) {
      state.stuck.erase(state.stuck.find(batch.works[i].key));
      return;  // the caller has handed the rest of the batch to another helper
    }
    batch.results[i] = {CallOutcome::kDone, ended - batch.started};
    ++batch.done;
  }
  batch.done_cv.notify_one();
}

void HelperLoop(std::shared_ptr<BoundedCalls::State> state, std::shared_ptr<Helper> self) {
  std::unique_lock lock(state->mu);
  for (;;) {
    self->work_cv.wait(lock, [&] { return self->batch != nullptr || state->closing; });
    if (self->batch == nullptr) return;
    std::shared_ptr<Batch> batch = std::move(self->batch);
    self->batch = nullptr;
    RunBatch(*state, *batch, lock);
    batch = nullptr;  // the caller may be gone: the works' leftovers go here, not at the next wait
    if (state->closing || state->parked.size() >= kMaxParkedHelpers) return;
    state->parked.push_back(self);
  }
}

// A parked helper, or a new one; null when no thread could be started.
std::shared_ptr<Helper> TakeHelper(const std::shared_ptr<BoundedCalls::State>& state) {
  if (!state->parked.empty()) {
    std::shared_ptr<Helper> helper = std::move(state->parked.back());
    state->parked.pop_back();
    return helper;
  }
  auto helper = std::make_shared<Helper>();
  try {
    std::thread(HelperLoop, state, helper).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return helper;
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

struct StartedBatch::Progress {
  std::shared_ptr<BoundedCalls::State> state;
  std::vector<BoundedWork> works;  // the pieces not handed over yet, from `next` on
  std::vector<BoundedResult> results;
  std::size_t next = 0;
  std::shared_ptr<Batch> batch;    // on its helper; null when all are handed over and waited for
  std::vector<std::size_t> index;  // of each piece of the batch in `works`
  Clock::time_point handed_over{};
  bool waited = false;

  // Hands the pieces from `next` on to a helper; the pieces whose source is stuck fail here,
  // without a hand-over. Called with the state's lock held.
  void HandOver() {
    while (next < works.size()) {
      auto handed = std::make_shared<Batch>();
      index.clear();
      for (std::size_t i = next; i < works.size(); ++i) {
        if (state->stuck.contains(works[i].key)) {
          results[i].outcome = CallOutcome::kStuck;
          continue;
        }
        index.push_back(i);
        handed->works.push_back(std::move(works[i]));
      }
      next = works.size();
      if (handed->works.empty()) return;
      handed->results.resize(handed->works.size());
      std::shared_ptr<Helper> helper = TakeHelper(state);
      if (helper == nullptr) {
        // The first piece fails; the rest are tried again on another thread.
        results[index.front()].outcome = CallOutcome::kNotStarted;
        for (std::size_t j = 1; j < index.size(); ++j)
          works[index[j]] = std::move(handed->works[j]);
        next = index.size() > 1 ? index[1] : works.size();
        continue;
      }
      batch = std::move(handed);
      helper->batch = batch;
      helper->work_cv.notify_one();
      handed_over = Clock::now();
      return;
    }
  }

  // Waits for the batch on its helper, then hands over what an abandoned piece left, until every
  // piece has its result. Called with the state's lock held.
  void WaitAll(std::unique_lock<std::mutex>& lock) {
    while (batch != nullptr) {
      // Each piece gets the limit from the moment the helper starts on it (the first: from the
      // hand-over, which covers a slow thread start).
      auto current_deadline = [&] {
        return (batch->taken > batch->done ? batch->started : handed_over) + state->timeout;
      };
      while (batch->done < batch->works.size()) {
        if (Clock::now() >= current_deadline()) {
          batch->abandoned = true;
          break;
        }
        batch->done_cv.wait_until(lock, current_deadline());
      }
      for (std::size_t j = 0; j < batch->done; ++j) results[index[j]] = batch->results[j];
      if (batch->abandoned) {
        // The helper stays with the hung piece; the rest go to another helper.
        const std::size_t hung = batch->done;
        state->stuck.insert(batch->works[hung].key);
        const Clock::time_point from = batch->taken > hung ? batch->started : handed_over;
        results[index[hung]] = {CallOutcome::kTimedOut, Clock::now() - from};
        for (std::size_t j = hung + 1; j < index.size(); ++j) {
          works[index[j]] = std::move(batch->works[j]);
        }
        next = hung + 1 < index.size() ? index[hung + 1] : works.size();
      }
      batch = nullptr;
      HandOver();
    }
  }
};

StartedBatch::StartedBatch(std::unique_ptr<Progress> progress) : progress_(std::move(progress)) {}
StartedBatch::StartedBatch(StartedBatch&&) noexcept = default;
StartedBatch& StartedBatch::operator=(StartedBatch&&) noexcept = default;

StartedBatch::~StartedBatch() {
  if (progress_ != nullptr && !progress_->waited) Wait();
}

std::vector<BoundedResult> StartedBatch::Wait() {
  if (progress_ == nullptr || progress_->waited) return {};
  progress_->waited = true;
  std::unique_lock lock(progress_->state->mu);
  progress_->WaitAll(lock);
  return std::move(progress_->results);
}

CallOutcome BoundedCalls::Call(std::string_view key, std::function<void()> work) const {
  std::vector<BoundedWork> one;
  one.push_back({std::string(key), std::move(work)});
  return CallEach(std::move(one)).front().outcome;
}

std::vector<BoundedResult> BoundedCalls::CallEach(std::vector<BoundedWork> works) const {
  return StartEach(std::move(works)).Wait();
}

StartedBatch BoundedCalls::StartEach(std::vector<BoundedWork> works) const {
  auto progress = std::make_unique<StartedBatch::Progress>();
  progress->state = state_;
  progress->results.resize(works.size());
  progress->works = std::move(works);
  {
    std::lock_guard lock(state_->mu);
    progress->HandOver();
  }
  return StartedBatch(std::move(progress));
}

const BoundedCalls& DefaultBoundedCalls() {
  static const BoundedCalls calls;
  return calls;
}

}  // namespace orbisk::probes::common
