#include "probes/disk/bounded_usage.hpp"

#include <cerrno>
#include <memory>
#include <vector>

#include "probes/common/bounded_call.hpp"
#include "probes/disk/detail.hpp"

namespace orbisk::probes::disk {
namespace {

// What one statfs call gave; owned by the call, which may outlive the caller's wait.
struct Figures {
  int rc = -1;
  int err = 0;
  struct ::statfs figures {};
};

}  // namespace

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

std::vector<Result<UsageStat>> BoundedUsage::UsageAll(const std::vector<std::string>& paths) const {
  std::vector<std::shared_ptr<Figures>> figures;
  std::vector<common::BoundedWork> works;
  figures.reserve(paths.size());
  works.reserve(paths.size());
  for (const std::string& path : paths) {
    auto call = figures.emplace_back(std::make_shared<Figures>());
    // The work holds the statfs function and its result itself: an abandoned call goes on.
    works.push_back({path, [statfs_func = state_->statfs_func, call, path] {
                       call->rc = (*statfs_func)(path.c_str(), &call->figures);
                       call->err = call->rc == 0 ? 0 : errno;
                     }});
  }
  const std::vector<common::BoundedResult> outcomes = state_->calls.CallEach(std::move(works));

  const std::string timeout_text = detail::BoundText(state_->calls.timeout());
  std::vector<Result<UsageStat>> results(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    switch (outcomes[i].outcome) {
      case common::CallOutcome::kDone:
        if (figures[i]->rc != 0) {
          results[i] = {{}, Error::FromErrno("statfs", path, figures[i]->err)};
        } else {
          results[i] = {detail::usageFromStatfs(path, figures[i]->figures), {}};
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
