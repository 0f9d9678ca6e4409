#pragma once

#include <sys/vfs.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/disk/disk.hpp"

namespace orbisk::probes::disk {

/// A statfs call: 0 on success, otherwise -1 with errno set.
using StatfsFunc = std::function<int(const char* path, struct ::statfs* out)>;

/// How long a status request waits for one statfs call.
inline constexpr std::chrono::milliseconds kUsageTimeout{2000};

/// Usage with a time limit. statfs on a network mount whose server does not answer can block
/// for minutes, and nothing can interrupt it; so each call runs on a helper thread, one call per
/// helper at a time, and the caller waits at most the timeout, then gives up with
/// "statfs <path>: timed out after 2s". The mount point is then remembered as stuck: further
/// calls for it fail at once until the abandoned call returns, so helper threads never pile up
/// behind one dead server. Helpers are parked between calls and reused. Safe to use from several
/// threads at once.
class BoundedUsage {
 public:
  explicit BoundedUsage(StatfsFunc statfs_func, std::chrono::milliseconds timeout = kUsageTimeout);
  /// Parked helpers end; a helper still in a call ends when its call returns.
  ~BoundedUsage();
  BoundedUsage(const BoundedUsage&) = delete;
  BoundedUsage& operator=(const BoundedUsage&) = delete;

  /// The statfs function and the bounded calls that run it (opaque).
  struct State;

  /// The usage record of every path, in order: the figures statfs gives, or its error, or a
  /// time-out error, each call bounded by the timeout. The paths go to one helper together, so
  /// the caller hands over and sleeps once rather than once per path.
  std::vector<Result<UsageStat>> UsageAll(const std::vector<std::string>& paths) const;

  /// How long a call is waited for.
  std::chrono::milliseconds timeout() const;

 private:
  std::shared_ptr<State> state_;
};

/// The process-wide instance over the kernel's statfs, used by the disk report.
BoundedUsage& DefaultBoundedUsage();

}  // namespace orbisk::probes::disk
