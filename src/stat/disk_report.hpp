#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probes/common/command.hpp"
#include "probes/common/error.hpp"
#include "probes/disk/disk.hpp"

namespace orbisk::stat {

/// The "disk" member: usage of the root filesystem, in bytes.
struct DiskUsage {
  std::uint64_t total = 0, used = 0, free = 0;
};

template <class F>
void ForEachField(const DiskUsage& r, F&& f) {
  f("total", r.total);
  f("used", r.used);
  f("free", r.free);
}

/// One entry of the "disks" member: a mounted partition and its usage in bytes.
struct PartitionUsage {
  std::string device, mount, fstype;
  std::uint64_t total = 0, used = 0, free = 0;
  double percent = 0;
};

template <class F>
void ForEachField(const PartitionUsage& r, F&& f) {
  f("device", r.device);
  f("mount", r.mount);
  f("fstype", r.fstype);
  f("total", r.total);
  f("used", r.used);
  f("free", r.free);
  f("percent", r.percent);
}

/// The two disk members of the status document.
struct DiskSections {
  DiskUsage disk;
  /// Empty when the partition list could not be read; then the document has no "disks" member.
  std::optional<std::vector<PartitionUsage>> disks;
};

/// Where the disk report gets its figures. The defaults are the real probes: the mount table,
/// statfs bounded in time, and the command runner for df, which captures its standard output
/// alone.
struct DiskProbes {
  std::function<Result<std::vector<probes::disk::PartitionStat>>()> partitions;
  std::function<Result<probes::disk::UsageStat>(const std::string& path)> usage;
  const probes::common::Invoker* invoker = nullptr;
};

/// The real probes, shared by all status requests.
const DiskProbes& DefaultDiskProbes();

/// Sets `disk` from the usage of "/", falling back to df, then to zeros; never fails. Explains
/// the fallbacks on standard output.
void getDiskData(DiskSections& doc);
void getDiskData(DiskSections& doc, const DiskProbes& probes);

/// Sets `disks` to the usage of every mounted partition not of a virtual type (see
/// shouldSkipFilesystem) and not of size 0, in mount-table order; never fails. When the mount
/// table cannot be read, a line goes to standard output and `disks` is left as it was.
void getAllPartitionsData(DiskSections& doc);
void getAllPartitionsData(DiskSections& doc, const DiskProbes& probes);

/// Usage of every path in order, each as DiskProbes::usage gives it.
using UsageAllFunc = std::function<std::vector<Result<probes::disk::UsageStat>>(
    const std::vector<std::string>& paths)>;

/// getDiskData and then getAllPartitionsData, with the same members and the same lines in the
/// same order, but the mount table is read first and all the statfs calls, the root's included,
/// go out at once through `usage_all`: one hand-over to a statfs helper instead of one per mount.
void getDiskSections(DiskSections& doc);
void getDiskSections(DiskSections& doc, const DiskProbes& probes, const UsageAllFunc& usage_all);

/// The usage of the mount holding `path`, from `df -k -P <path>` run under the command timeout.
Result<DiskUsage> getDiskInfoFromCommand(const std::string& path);
Result<DiskUsage> getDiskInfoFromCommand(const std::string& path,
                                         const probes::common::Invoker& invoker);

/// Reads the output of `df -k -P`: the size, used and available columns of the first line
/// after the header, in KiB, as bytes. A column that is not a number reads as 0.
Result<DiskUsage> parseDfOutput(std::string_view output);

/// True for the virtual filesystem types that the partition list leaves out (exact match).
bool shouldSkipFilesystem(std::string_view fstype);

}  // namespace orbisk::stat
