#pragma once

#include "stat/metrics/collectors.hpp"
#include "stat/metrics/sink.hpp"

// The collectors of the table in collectors.cpp, one group of families each, defined in the
// collector_*.cpp files by the sources they read.
namespace orbisk::stat::metrics::collectors {

// collector_base.cpp: the first families of /metrics.
bool Cpu(const ScrapeInput& in, MetricSink& w);
bool Meminfo(const ScrapeInput& in, MetricSink& w);
bool Netdev(const ScrapeInput& in, MetricSink& w);
bool Filesystem(const ScrapeInput& in, MetricSink& w);
bool Stat(const ScrapeInput& in, MetricSink& w);
bool Loadavg(const ScrapeInput& in, MetricSink& w);
bool Uname(const ScrapeInput& in, MetricSink& w);
bool Os(const ScrapeInput& in, MetricSink& w);

// collector_disk.cpp
bool Diskstats(const ScrapeInput& in, MetricSink& w);

// collector_kernel.cpp
bool Pressure(const ScrapeInput& in, MetricSink& w);
bool Vmstat(const ScrapeInput& in, MetricSink& w);
bool Filefd(const ScrapeInput& in, MetricSink& w);
bool Entropy(const ScrapeInput& in, MetricSink& w);
bool Conntrack(const ScrapeInput& in, MetricSink& w);

// collector_netstat.cpp
bool Netstat(const ScrapeInput& in, MetricSink& w);
bool Sockstat(const ScrapeInput& in, MetricSink& w);
bool Softnet(const ScrapeInput& in, MetricSink& w);
bool Arp(const ScrapeInput& in, MetricSink& w);
bool UdpQueues(const ScrapeInput& in, MetricSink& w);

// collector_netclass.cpp
bool Netclass(const ScrapeInput& in, MetricSink& w);

// collector_sensors.cpp
bool ThermalZone(const ScrapeInput& in, MetricSink& w);

// collector_hwmon.cpp
bool Hwmon(const ScrapeInput& in, MetricSink& w);

// collector_cpufreq.cpp
bool Cpufreq(const ScrapeInput& in, MetricSink& w);

// collector_textfile.cpp: last of the table, so that a file's family that is one of the
// collectors' is seen as taken.
bool Textfile(const ScrapeInput& in, MetricSink& w);

// collector_time.cpp
bool Time(const ScrapeInput& in, MetricSink& w);
bool Timex(const ScrapeInput& in, MetricSink& w);

}  // namespace orbisk::stat::metrics::collectors
