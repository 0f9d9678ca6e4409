#pragma once

#include <string>

#include "stat/metrics_sample.hpp"

namespace orbisk::front::metrics {

/// Appends the metric families of a sample in the text exposition format, named as the widely
/// used host exporter names them so that its dashboards and alert rules work unchanged:
/// - node_cpu_seconds_total and node_cpu_guest_seconds_total {cpu, mode};
/// - node_memory_<Field>_bytes for the meminfo fields the status document reads, by the
///   kernel's names ("Active(file)" as Active_file), and node_memory_HugePages_{Total,Free} as
///   the plain page counts the kernel gives;
/// - node_network_{receive,transmit}_{bytes,packets,errs,drop,fifo}_total {device};
/// - node_filesystem_{size,free,avail}_bytes, _files, _files_free, _readonly and _device_error
///   {device, fstype, mountpoint} for the partitions of "disks"; one whose statfs failed or timed
///   out has only _device_error, at 1;
/// - node_boot_time_seconds, node_time_seconds, node_procs_running, node_procs_blocked,
///   node_load1, node_load5, node_load15, node_uname_info and node_os_info;
/// - node_scrape_collector_success {collector}: 0 for a probe that failed, whose families are
///   then left out (node_os_info is left out when os-release names nothing);
/// - orbisk_build_info {version} and the process_* figures of the agent itself.
/// Linear in processors, interfaces and partitions.
void AppendMetrics(std::string& out, const stat::MetricsSample& sample);

/// Appends orbisk_scrape_duration_seconds: how long the scrape took until its answer was ready.
void AppendScrapeDuration(std::string& out, double seconds);

}  // namespace orbisk::front::metrics
