#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::disk {

/// One mounted filesystem, as the mount table lists it.
struct PartitionStat {
  std::string Device;      ///< the mount source, possibly rewritten to the real block device
  std::string Mountpoint;  ///< unescaped
  std::string Fstype;      ///< the type name the mount table gives
  std::string Opts;        ///< comma-separated; "bind," in front for a bind mount
};

/// How full one filesystem is. Sizes in bytes, percentages 0 to 100.
struct UsageStat {
  std::string Path;    ///< the path asked for, unescaped
  std::string Fstype;  ///< the name of the kernel's type number, or empty
  std::uint64_t Total = 0;
  std::uint64_t Free = 0;  ///< available to unprivileged users
  std::uint64_t Used = 0;
  double UsedPercent = 0;  ///< Used / (Used + Free): reserved blocks count as neither
  std::uint64_t InodesTotal = 0;
  std::uint64_t InodesUsed = 0;
  std::uint64_t InodesFree = 0;
  double InodesUsedPercent = 0;
  bool ReadOnly = false;  ///< statfs' ST_RDONLY: the mount or its filesystem is read-only
};

/// The mounted filesystems, below the roots the environment names at the call unless given.
/// Reads `roots.Proc("1/mountinfo")`, or `roots.Proc("1/mounts")` when that cannot be opened.
/// With `all` false only device-backed filesystems (those listed without nodev in
/// `roots.Proc("filesystems")`, and not mounted from "none") are kept. Fails when neither table
/// can be read, on a mountinfo line without exactly one " - ", and when the block-device link of
/// a /dev/root entry cannot be read. Lines with too few fields are skipped.
Result<std::vector<PartitionStat>> Partitions(
    bool all, const common::HostPaths& roots = common::HostPaths::FromEnvironment());

}  // namespace orbisk::probes::disk
