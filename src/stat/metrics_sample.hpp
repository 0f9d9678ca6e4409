#pragma once

#include <vector>

#include "base/error.hpp"
#include "probes/disk/disk.hpp"
#include "stat/sources.hpp"

namespace orbisk::stat {

/// One filesystem of the partition list and its usage, or why there is none (its statfs failed
/// or timed out).
struct FilesystemSample {
  probes::disk::PartitionStat partition;
  Result<probes::disk::UsageStat> usage;
};

/// The partitions of the status document's "disks" with their usage, for /metrics: not of a
/// skipped type, and not of size 0 (those whose statfs failed are kept, with the error).
/// Blocking (reads the mount table, statfs through `sources.usage_all`): run it off the I/O
/// thread. Fails with the mount table's error.
Result<std::vector<FilesystemSample>> MetricsFilesystems(const Sources& sources);

}  // namespace orbisk::stat
