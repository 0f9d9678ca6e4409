#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/command.hpp"
#include "probes/disk/disk.hpp"
#include "stat/sources.hpp"

namespace orbisk::stat {

/// The "disk" member: usage of the root filesystem, in bytes.
struct DiskUsage {
  std::uint64_t total = 0, used = 0, free = 0;
};

/// One entry of the "disks" member: a mounted partition and its usage in bytes.
struct PartitionUsage {
  std::string device, mount, fstype;
  std::uint64_t total = 0, used = 0, free = 0;
  double percent = 0;
};

/// The two disk members of the status document.
struct DiskSections {
  DiskUsage disk;
  /// Empty when the partition list could not be read; then the document has no "disks" member.
  std::optional<std::vector<PartitionUsage>> disks;
};

/// Where the disk report gets its figures. The real ones: the mount table, statfs bounded in
/// time, and the command runner for df, which captures its standard output alone.
struct DiskProbes {
  std::function<Result<std::vector<probes::disk::PartitionStat>>()> partitions;
  /// The usage of every path, in order, in one batch.
  std::function<std::vector<Result<probes::disk::UsageStat>>(const std::vector<std::string>& paths)>
      usage_all;
  const probes::common::Invoker* invoker = nullptr;
  /// The path of the root filesystem, for df: "/", or the folder where the host's / is mounted.
  std::string root_path = "/";
};

/// The real probes below `sources`: its roots' mount table, its usage_all, and DfRunner.
DiskProbes DiskProbesFrom(const Sources& sources);

/// Both disk members: the mount table is read first, then all the statfs calls, the root's
/// included, go out at once (one hand-over to a statfs helper instead of one per mount), then
/// getDiskData and getAllPartitionsData report them. Never fails.
void getDiskSections(DiskSections& doc, const DiskProbes& probes);

/// Sets `disk` from the usage of "/", falling back to df about `root_path` through `invoker`,
/// then to zeros; never fails. Explains the fallbacks on standard output.
void getDiskData(DiskSections& doc, const Result<probes::disk::UsageStat>& root_usage,
                 const probes::common::Invoker& invoker, const std::string& root_path = "/");

/// Sets `disks` to the usage of every listed partition not of a virtual type (see
/// shouldSkipFilesystem) and not of size 0, in mount-table order; `usages` holds the usage of
/// each partition not of a skipped type, in the same order. Never fails. When the mount table
/// could not be read, a line goes to standard output and `disks` is left as it was.
void getAllPartitionsData(DiskSections& doc,
                          const Result<std::vector<probes::disk::PartitionStat>>& partitions,
                          std::span<const Result<probes::disk::UsageStat>> usages);

/// The runner that df goes through in the real disk report: it captures df's standard output
/// alone, so a warning on standard error cannot pass for a line of the answer.
const probes::common::Invoker& DfRunner();

/// The usage of the mount holding `path`, from `df -k -P <path>` run under the command timeout.
Result<DiskUsage> getDiskInfoFromCommand(const std::string& path,
                                         const probes::common::Invoker& invoker);

/// Reads the output of `df -k -P`: the size, used and available columns of the first line
/// after the header, in KiB, as bytes. A column that is not a number reads as 0.
Result<DiskUsage> parseDfOutput(std::string_view output);

/// True for the virtual filesystem types that the partition list leaves out (exact match).
bool shouldSkipFilesystem(std::string_view fstype);

}  // namespace orbisk::stat
