#pragma once

#include <sys/vfs.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/common/bounded_call.hpp"
#include "probes/disk/disk.hpp"

namespace orbisk::probes::disk {

/// A statfs call: 0 on success, otherwise -1 with errno set.
using StatfsFunc = std::function<int(const char* path, struct ::statfs* out)>;

/// How long a status request waits for one statfs call.
inline constexpr std::chrono::milliseconds kUsageTimeout{2000};

/// The statfs calls of BoundedUsage::UsageAll as pieces of a batch of bounded calls, for a caller
/// that runs them beside its other bounded work on one helper (probes/common/bounded_call), each
/// piece keyed by its mount point; Results reads what became of them as UsageAll says it.
class UsagePieces {
 public:
  /// The pieces, in the order of the paths; once only.
  std::vector<common::BoundedWork> TakeWorks();
  /// One record per path from the pieces' outcomes, in order; `bound` is the time limit of the
  /// calls that ran them (for the time-out's words).
  std::vector<Result<UsageStat>> Results(std::span<const common::BoundedResult> outcomes,
                                         std::chrono::milliseconds bound) const;

  /// What one call gave (opaque).
  struct Figures;

 private:
  friend class BoundedUsage;
  std::vector<std::string> paths_;
  std::vector<std::shared_ptr<Figures>> figures_;
  std::vector<common::BoundedWork> works_;
};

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

  /// The calls UsageAll makes, for a caller that runs them itself.
  UsagePieces Pieces(const std::vector<std::string>& paths) const;

  /// How long a call is waited for.
  std::chrono::milliseconds timeout() const;

 private:
  std::shared_ptr<State> state_;
};

/// The process-wide instance over the kernel's statfs, used by the disk report.
BoundedUsage& DefaultBoundedUsage();

}  // namespace orbisk::probes::disk
