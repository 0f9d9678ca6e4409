#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/cpu/cpu.hpp"
#include "probes/disk/disk.hpp"
#include "probes/host/host.hpp"
#include "probes/host/load.hpp"
#include "probes/host/os_release.hpp"
#include "probes/mem/mem.hpp"
#include "probes/net/net.hpp"
#include "probes/process/process.hpp"
#include "stat/sources.hpp"

namespace orbisk::stat {

/// One filesystem of the partition list and its usage, or why there is none (its statfs failed
/// or timed out).
struct FilesystemSample {
  probes::disk::PartitionStat partition;
  Result<probes::disk::UsageStat> usage;
};

/// One reading of every probe behind /metrics, taken when a scrape arrives; counters are raw, so
/// no window is needed. Each probe keeps its own error: one that failed leaves its figures out
/// and the others stand.
struct MetricsSample {
  double time = 0;  ///< when the sample was taken, in seconds since the Unix epoch
  Result<std::vector<probes::cpu::TimesStat>> cpus;
  Result<std::vector<probes::mem::MeminfoField>> memory;
  Result<std::vector<probes::net::IOCountersStat>> interfaces;
  /// The partitions of the status document's "disks": not of a skipped type, and not of size 0
  /// (those whose statfs failed are kept, with the error).
  Result<std::vector<FilesystemSample>> filesystems;
  Result<std::uint64_t> boot_time;
  Result<probes::host::ProcsStat> procs;
  Result<probes::host::LoadAvgStat> load;
  Result<probes::host::UnameStat> uname;
  Result<probes::host::OSRelease> os;
  Result<probes::process::SelfStat> process;
};

/// Where a sample's figures come from.
using MetricsSources = Sources;

/// Takes the sample. Blocking (reads files, statfs): run it off the I/O thread. Without sources:
/// the roots the environment names now, and the bounded statfs the status document uses.
MetricsSample TakeMetricsSample(const MetricsSources& sources);
MetricsSample TakeMetricsSample();

}  // namespace orbisk::stat
