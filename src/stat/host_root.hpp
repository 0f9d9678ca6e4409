#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/disk/bounded_usage.hpp"
#include "probes/disk/rooted_statfs.hpp"

namespace orbisk::stat {

/// The host's / mounted at another folder (host_root): the usage of the host's mount points is
/// asked below it (probes::disk::RootedStatfs), each call bounded in time as the agent's own
/// statfs calls are, while the mount points keep the host's own paths. Shared by the status
/// document and /metrics.
class HostRoot {
 public:
  /// Opens the folder; the error names it ("host_root: /host/root: no such file or directory").
  static Result<std::shared_ptr<const HostRoot>> Open(const std::string& path);

  explicit HostRoot(std::shared_ptr<const probes::disk::RootedStatfs> statfs);

  /// The folder, as configured.
  const std::string& path() const { return statfs_->path(); }
  /// The usage of every mount point, in order, as BoundedUsage::UsageAll gives it.
  std::vector<Result<probes::disk::UsageStat>> UsageAll(
      const std::vector<std::string>& paths) const;
  /// The calls UsageAll makes, as BoundedUsage::Pieces gives them.
  probes::disk::UsagePieces Pieces(const std::vector<std::string>& paths) const;

 private:
  std::shared_ptr<const probes::disk::RootedStatfs> statfs_;
  probes::disk::BoundedUsage usage_;
};

}  // namespace orbisk::stat
