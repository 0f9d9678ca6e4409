#include "probes/disk/bounded_usage.hpp"

#include <cerrno>
#include <memory>
#include <vector>

#include "probes/common/bounded_call.hpp"
#include "probes/disk/detail.hpp"

namespace orbisk::probes::disk {
// What one statfs call gave; owned by the call, which may outlive the caller's wait.
struct UsagePieces::Figures {
  int rc = -1;
  int err = 0;
  struct ::statfs figures {};
};

using Figures = UsagePieces::Figures;

namespace detail {

std::string BoundText(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + "s";
  return std::to_string(bound.count()) + "ms";
}

}  // namespace detail

// The statfs calls run as the bounded calls of probes/common, keyed by their mount point: the
// same helpers, time limit and stuck marks as any other source that a wedged device can hold.
struct BoundedUsage::State {
  State(StatfsFunc f, std::chrono::milliseconds timeout)
      : statfs_func(std::make_shared<const StatfsFunc>(std::move(f))), calls(timeout) {}
  // Shared with the calls, which may outlive this object (the calls never hold the state
  // itself: its helpers end with it).
  const std::shared_ptr<const StatfsFunc> statfs_func;
  const common::BoundedCalls calls;
};

BoundedUsage::BoundedUsage(StatfsFunc statfs_func, std::chrono::milliseconds timeout)
    : state_(std::make_shared<State>(std::move(statfs_func), timeout)) {}

BoundedUsage::~BoundedUsage() = default;

std::chrono::milliseconds BoundedUsage::timeout() const { return state_->calls.timeout(); }

UsagePieces BoundedUsage::Pieces(const std::vector<std::string>& paths) const {
  UsagePieces pieces;
  pieces.paths_ = paths;
  pieces.figures_.reserve(paths.size());
  pieces.works_.reserve(paths.size());
  for (const std::string& path : paths) {
    auto call = pieces.figures_.emplace_back(std::make_shared<Figures>());
    // The work holds the statfs function and its result itself: an abandoned call goes on.
    pieces.works_.push_back({path, [statfs_func = state_->statfs_func, call, path] {
                               call->rc = (*statfs_func)(path.c_str(), &call->figures);
                               call->err = call->rc == 0 ? 0 : errno;
                             }});
  }
  return pieces;
}

std::vector<Result<UsageStat>> BoundedUsage::UsageAll(const std::vector<std::string>& paths) const {
  UsagePieces pieces = Pieces(paths);
  const std::vector<common::BoundedResult> outcomes = state_->calls.CallEach(pieces.TakeWorks());
  return pieces.Results(outcomes, state_->calls.timeout());
}

std::vector<common::BoundedWork> UsagePieces::TakeWorks() { return std::move(works_); }

std::vector<Result<UsageStat>> UsagePieces::Results(std::span<const common::BoundedResult> outcomes,
                                                    std::chrono::milliseconds bound) const {
  const std::string timeout_text = detail::BoundText(bound);
  std::vector<Result<UsageStat>> results(paths_.size());
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    const std::string& path = paths_[i];
    const Figures& figures = *figures_[i];
    switch (outcomes[i].outcome) {
      case common::CallOutcome::kDone:
        if (figures.rc != 0) {
          results[i] = {{}, Error::FromErrno("statfs", path, figures.err)};
        } else {
          results[i] = {detail::usageFromStatfs(path, figures.figures), {}};
        }
        break;
      case common::CallOutcome::kTimedOut:
        results[i] = {{}, Error::New("statfs " + path + ": timed out after " + timeout_text)};
        break;
      case common::CallOutcome::kStuck:
        results[i] = {{},
                      Error::New("statfs " + path + ": timed out after " + timeout_text +
                                 " and has not returned yet")};
        break;
      case common::CallOutcome::kNotStarted:
        results[i] = {{}, Error::New("statfs " + path + ": no helper thread could be started")};
        break;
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
