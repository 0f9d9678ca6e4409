#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/cpu/cpu.hpp"
#include "probes/host/host.hpp"
#include "probes/host/load.hpp"
#include "probes/host/os_release.hpp"
#include "probes/process/process.hpp"
#include "stat/metrics/sink.hpp"
#include "stat/metrics_sample.hpp"

namespace orbisk::stat::metrics {

// The families of the first probes behind /metrics, named as the widely used host exporter
// names them so that its dashboards and alert rules work unchanged; the collectors
// (collectors.hpp) read the sources and call these.

/// node_cpu_seconds_total and node_cpu_guest_seconds_total {cpu, mode}.
void AppendCpu(MetricSink& w, const std::vector<probes::cpu::TimesStat>& cpus);

/// node_filesystem_{size,free,avail}_bytes, _files, _files_free, _readonly and _device_error
/// {device, fstype, mountpoint} for the partitions of "disks"; one whose statfs failed or timed
/// out has only _device_error, at 1.
void AppendFilesystems(MetricSink& w, const std::vector<stat::FilesystemSample>& filesystems);

/// node_load1, node_load5, node_load15.
void AppendLoad(MetricSink& w, const probes::host::LoadAvgStat& load);

/// node_uname_info.
void AppendUname(MetricSink& w, const probes::host::UnameStat& uname);

/// node_os_info, left out when os-release names nothing.
void AppendOs(MetricSink& w, const probes::host::OSRelease& os);

/// orbisk_build_info {version} and the process_* figures of the agent itself.
void AppendProcess(MetricSink& w, const Result<probes::process::SelfStat>& self);

}  // namespace orbisk::stat::metrics
