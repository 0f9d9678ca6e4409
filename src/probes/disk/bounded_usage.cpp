#include "probes/disk/bounded_usage.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "probes/disk/detail.hpp"

namespace orbisk::probes::disk {
namespace {

using Clock = std::chrono::steady_clock;

// What became of one path of a batch.
struct Outcome {
  enum class Kind { kStatfs, kStuck } kind = Kind::kStatfs;
  int rc = 0;
  int err = 0;
  struct ::statfs figures {};
};

// Paths handed to one helper, which calls statfs on them one after the other; guarded by the
// state's mutex. The caller waits for each path in turn.
struct Batch {
  std::vector<std::string> paths;
  std::vector<Outcome> outcomes;
  std::size_t taken = 0;        // paths the helper has started on
  std::size_t done = 0;         // paths finished
  Clock::time_point started{};  // when the helper started on the path after the finished ones
  bool abandoned = false;       // the caller gave up on the first unfinished path
  std::condition_variable done_cv;
};

// A helper thread parked between batches; guarded by the state's mutex.
struct Helper {
  std::condition_variable work_cv;
  std::shared_ptr<Batch> batch;  // set while the helper has work
};

// Parked helpers kept for the next batches: enough for the worker pool's threads to call at
// once. A helper beyond that ends after its batch instead of parking.
constexpr std::size_t kMaxParkedHelpers = 16;

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

struct BoundedUsage::State {
  StatfsFunc statfs_func;
  std::chrono::milliseconds timeout;
  std::mutex mu;
  std::multiset<std::string> stuck;  // one entry per abandoned call that has not returned
  std::vector<std::shared_ptr<Helper>> parked;
  bool closing = false;  // the owner is gone: helpers end instead of parking
};

namespace {

// Works through one batch; returns with the lock held when the batch is finished or abandoned.
// A path that is stuck is not tried again: it fails at once, as a single call would. Only the
// end of the batch wakes the caller.
void RunBatch(BoundedUsage::State& state, Batch& batch, std::unique_lock<std::mutex>& lock) {
  while (batch.done < batch.paths.size()) {
    const std::size_t i = batch.done;
    const std::string& path = batch.paths[i];
    // Given up on before this helper got to it (a slow thread start): the path is marked stuck
    // for this very call, which still runs, and clears the mark when it returns.
    const bool given_up = batch.abandoned;
    batch.taken = i + 1;
    if (!given_up && state.stuck.contains(path)) {
      batch.outcomes[i].kind = Outcome::Kind::kStuck;
      ++batch.done;
      continue;
    }
    batch.started = Clock::now();
    lock.unlock();

    struct ::statfs figures {};
    int rc = state.statfs_func(path.c_str(), &figures);
    int err = rc == 0 ? 0 : errno;

    lock.lock();
    if (batch.abandoned) {
      state.stuck.erase(state.stuck.find(path));
      return;  // the caller has handed the rest of the batch to another helper
    }
    batch.outcomes[i] = Outcome{Outcome::Kind::kStatfs, rc, err, figures};
    ++batch.done;
  }
  batch.done_cv.notify_one();
}

// Runs batches until the owner goes away or there are parked helpers enough. A helper is
// started for one batch and then reused: starting a thread costs far more than statfs itself.
void HelperLoop(std::shared_ptr<BoundedUsage::State> state, std::shared_ptr<Helper> self) {
  std::unique_lock lock(state->mu);
  for (;;) {
    self->work_cv.wait(lock, [&] { return self->batch != nullptr || state->closing; });
    if (self->batch == nullptr) return;
    std::shared_ptr<Batch> batch = std::move(self->batch);
    self->batch = nullptr;
    RunBatch(*state, *batch, lock);
    if (state->closing || state->parked.size() >= kMaxParkedHelpers) return;
    state->parked.push_back(self);
  }
}

}  // namespace

BoundedUsage::BoundedUsage(StatfsFunc statfs_func, std::chrono::milliseconds timeout)
    : state_(std::make_shared<State>()) {
  state_->statfs_func = std::move(statfs_func);
  state_->timeout = timeout;
}

BoundedUsage::~BoundedUsage() {
  std::lock_guard lock(state_->mu);
  state_->closing = true;
  for (const auto& helper : state_->parked) helper->work_cv.notify_one();
  state_->parked.clear();
}

std::vector<Result<UsageStat>> BoundedUsage::UsageAll(const std::vector<std::string>& paths) const {
  const std::string timeout_text = DurationText(state_->timeout);
  std::vector<Result<UsageStat>> results(paths.size());
  std::unique_lock lock(state_->mu);
  std::size_t next = 0;
  while (next < paths.size()) {
    auto batch = std::make_shared<Batch>();
    batch->paths.assign(paths.begin() + static_cast<std::ptrdiff_t>(next), paths.end());
    batch->outcomes.resize(batch->paths.size());

    std::shared_ptr<Helper> helper;
    if (!state_->parked.empty()) {
      helper = std::move(state_->parked.back());
      state_->parked.pop_back();
    } else {
      helper = std::make_shared<Helper>();
      try {
        std::thread(HelperLoop, state_, helper).detach();
      } catch (const std::system_error& e) {
        results[next] = {{}, Error::New("statfs " + paths[next] + ": " + e.what())};
        ++next;
        continue;
      }
    }
    helper->batch = batch;
    helper->work_cv.notify_one();

    // Each path gets the timeout from the moment the helper starts on it (the first path: from
    // the hand-over, which covers a slow thread start).
    const Clock::time_point handed_over = Clock::now();
    auto current_deadline = [&] {
      return (batch->taken > batch->done ? batch->started : handed_over) + state_->timeout;
    };
    while (batch->done < batch->paths.size()) {
      batch->done_cv.wait_until(lock, current_deadline());
      if (batch->done < batch->paths.size() && Clock::now() >= current_deadline()) {
        batch->abandoned = true;
        break;
      }
    }

    for (std::size_t i = 0; i < batch->done; ++i) {
      const std::string& path = batch->paths[i];
      const Outcome& outcome = batch->outcomes[i];
      Result<UsageStat>& result = results[next + i];
      if (outcome.kind == Outcome::Kind::kStuck) {
        result = {{},
                  Error::New("statfs " + path + ": timed out after " + timeout_text +
                             " and has not returned yet")};
      } else if (outcome.rc != 0) {
        result = {{}, Error::FromErrno("statfs", path, outcome.err)};
      } else {
        result = {detail::usageFromStatfs(path, outcome.figures), {}};
      }
    }
    next += batch->done;
    if (batch->abandoned) {
      // The helper stays with the hung call; the rest go to another helper.
      const std::string& path = paths[next];
      state_->stuck.insert(path);
      results[next] = {{}, Error::New("statfs " + path + ": timed out after " + timeout_text)};
      ++next;
    }
  }
  return results;
}

BoundedUsage& DefaultBoundedUsage() {
  static BoundedUsage usage(
      [](const char* path, struct ::statfs* out) { return ::statfs(path, out); });
  return usage;
}

}  // namespace orbisk::probes::disk
