#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/disk/bounded_usage.hpp"
#include "probes/disk/disk.hpp"
#include "probes/host/lsb.hpp"

namespace orbisk::stat {

class HostRoot;

/// The usage of every path, in order, in one batch, each call bounded in time.
using UsageAllFunc =
    std::function<std::vector<Result<probes::disk::UsageStat>>(const std::vector<std::string>&)>;

/// The statfs calls of a UsageAllFunc, for a caller that runs them among its other bounded work.
using UsagePiecesFunc = std::function<probes::disk::UsagePieces(const std::vector<std::string>&)>;

/// Where a status document's or a metrics sample's figures come from: every file below the host
/// roots, the usage of the mount points through `usage_all`, and the runs of lsb_release through
/// `lsb_release` (empty: each call that needs it runs it).
struct Sources {
  probes::common::HostPaths roots;
  UsageAllFunc usage_all;
  probes::host::LsbRunner lsb_release = {};
  /// The path df is asked about when the root filesystem's statfs fails.
  std::string root_path = "/";
  /// The calls usage_all makes, as pieces (empty: usage_all only).
  UsagePiecesFunc usage_pieces = {};

  /// The roots the environment names now, and the process's bounded statfs; lsb_release runs for
  /// each call that needs it. With `host_root`, the usage is asked below it, and df about it.
  static Sources FromEnvironment(const std::shared_ptr<const HostRoot>& host_root = nullptr);
};

}  // namespace orbisk::stat
