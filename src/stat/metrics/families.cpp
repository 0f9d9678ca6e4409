/*
 * Turns samples that were already read into metric families. Each function opens a family on the
 * sink and then writes its series, an order that must hold because a series carries no family name
 * of its own. Where a figure could not be read its series are left out and not written as zero, so
 * a reader can tell a missing value from a real one. The functions share no state and can be
 * called in any order, which decides only the order of the output.
 */
#include "stat/metrics/families.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/version.hpp"

namespace orbisk::stat::metrics {
namespace {

using probes::cpu::TimesStat;
using stat::FilesystemSample;

constexpr MetricType kCounter = MetricType::kCounter;
constexpr MetricType kGauge = MetricType::kGauge;

// The processor's number: "cpu3" is cpu="3".
std::string_view CpuLabel(std::string_view name) {
  // A name without the prefix passes through unchanged. The result views the sample's own string,
  // so the sample must outlive the call that writes the label.
  if (name.starts_with("cpu")) name.remove_prefix(3);
  return name;
}

}  // namespace

void AppendCpu(MetricSink& w, const std::vector<TimesStat>& cpus) {
  struct Mode {
    std::string_view name;
    double TimesStat::*seconds;
  };
  // Guest and GuestNice are kept out of this table: they are already part of user and nice, so a
  // sum over the modes would count them twice. Two processors give 16 series.
  static constexpr std::array<Mode, 8> kModes{{
      {"user", &TimesStat::User},
      {"nice", &TimesStat::Nice},
      {"system", &TimesStat::System},
      {"idle", &TimesStat::Idle},
      {"iowait", &TimesStat::Iowait},
      {"irq", &TimesStat::Irq},
      {"softirq", &TimesStat::Softirq},
      {"steal", &TimesStat::Steal},
  }};
  w.Family("node_cpu_seconds_total", "Seconds the processors spent in each mode.", kCounter);
  for (const TimesStat& t : cpus) {
    for (const Mode& m : kModes)
      w.Series({{"cpu", CpuLabel(t.CPU)}, {"mode", m.name}}, t.*m.seconds);
  }
  // Guest time is also counted in user and nice time, as the kernel counts it.
  w.Family("node_cpu_guest_seconds_total",
           "Seconds the processors spent running guests, also counted in user and nice.", kCounter);
  for (const TimesStat& t : cpus) {
    w.Series({{"cpu", CpuLabel(t.CPU)}, {"mode", "user"}}, t.Guest);
    w.Series({{"cpu", CpuLabel(t.CPU)}, {"mode", "nice"}}, t.GuestNice);
  }
}

void AppendFilesystems(MetricSink& w, const std::vector<FilesystemSample>& filesystems) {
  using Figure = std::uint64_t (*)(const probes::disk::UsageStat&);
  // The value is a function and not a member pointer as in AppendCpu, because free bytes are
  // computed. With Total 100, Used 60 and Free 35, free is 40 and avail is 35; the 5 between them
  // are reserved blocks.
  struct Gauge {
    std::string_view name, help;
    Figure value;
  };
  // The usage record keeps used and available bytes; the free blocks, reserved ones included,
  // are what is not used.
  static constexpr std::array<Gauge, 5> kGauges{{
      {"node_filesystem_size_bytes", "Size of the filesystem in bytes.",
       [](const probes::disk::UsageStat& u) { return u.Total; }},
      {"node_filesystem_free_bytes", "Free bytes, the blocks reserved for root included.",
       [](const probes::disk::UsageStat& u) { return u.Total - u.Used; }},
      {"node_filesystem_avail_bytes", "Bytes available to unprivileged users.",
       [](const probes::disk::UsageStat& u) { return u.Free; }},
      {"node_filesystem_files", "Inodes of the filesystem.",
       [](const probes::disk::UsageStat& u) { return u.InodesTotal; }},
      {"node_filesystem_files_free", "Free inodes of the filesystem.",
       [](const probes::disk::UsageStat& u) { return u.InodesFree; }},
  }};
  // Every filesystem family takes its labels from here, so their series can be matched with each
  // other. The labels view the sample's strings and are valid only while it lives.
  auto labels = [](const FilesystemSample& f) {
    const auto& m = f.mount;
    return std::array<Label, 3>{
        {{"device", m.device}, {"fstype", m.fstype}, {"mountpoint", m.mountpoint}}};
  };
  for (const Gauge& g : kGauges) {
    w.Family(g.name, g.help, kGauge);
    for (const FilesystemSample& f : filesystems) {
      // After a failed statfs the usage holds no figures to show; the filesystem then appears only
      // in node_filesystem_device_error.
      if (!f.usage.err) w.Series(labels(f), g.value(f.usage.value));
    }
  }
  w.Family("node_filesystem_readonly", "1 when the filesystem is mounted read-only.", kGauge);
  for (const FilesystemSample& f : filesystems) {
    // The braces turn the bool into a std::uint64_t, which selects the sink's integer overload.
    if (!f.usage.err) w.Series(labels(f), std::uint64_t{f.mount.read_only});
  }
  w.Family("node_filesystem_device_error",
           "1 when the filesystem could not be queried: statfs failed or timed out.", kGauge);
  for (const FilesystemSample& f : filesystems) {
    // Written for every filesystem, failed or not, so that one with an error differs from one that
    // is not mounted.
    w.Series(labels(f), std::uint64_t{f.usage.err ? 1u : 0u});
  }
}

void AppendLoad(MetricSink& w, const probes::host::LoadAvgStat& load) {
  w.Family("node_load1", "Load average over 1 minute.", kGauge);
  w.Series({}, load.Load1);
  w.Family("node_load5", "Load average over 5 minutes.", kGauge);
  w.Series({}, load.Load5);
  w.Family("node_load15", "Load average over 15 minutes.", kGauge);
  w.Series({}, load.Load15);
}

void AppendUname(MetricSink& w, const probes::host::UnameStat& u) {
  w.Family("node_uname_info", "The kernel's names, as uname gives them; the value is 1.", kGauge);
  w.Series({{"sysname", u.Sysname},
            {"release", u.Release},
            {"version", u.Version},
            {"machine", u.Machine},
            {"nodename", u.Nodename},
            {"domainname", u.Domainname}},
           std::uint64_t{1});
}

void AppendOs(MetricSink& w, const probes::host::OSRelease& o) {
  // A missing os-release names nothing (its reader never fails).
  if (o.platform.empty() && o.name.empty()) return;
  w.Family("node_os_info", "The distribution, as os-release names it; the value is 1.", kGauge);
  w.Series({{"id", o.platform}, {"version_id", o.version_id}, {"name", o.name}}, std::uint64_t{1});
}

void AppendProcess(MetricSink& w, const Result<probes::process::SelfStat>& self) {
  w.Family("orbisk_build_info", "The agent's version; the value is 1.", kGauge);
  w.Series({{"version", base::kVersion}}, std::uint64_t{1});
  // The version is written before this check, so orbisk_build_info appears even when the process
  // figures could not be read; the process_* families are then absent altogether, without headers.
  if (self.err) return;
  const auto& p = self.value;
  w.Family("process_cpu_seconds_total", "User and system CPU time of the agent, in seconds.",
           kCounter);
  w.Series({}, p.CPUSeconds);
  w.Family("process_resident_memory_bytes", "Resident memory of the agent, in bytes.", kGauge);
  w.Series({}, p.ResidentBytes);
  w.Family("process_virtual_memory_bytes", "Address space of the agent, in bytes.", kGauge);
  w.Series({}, p.VirtualBytes);
  w.Family("process_open_fds", "File descriptors the agent holds open.", kGauge);
  w.Series({}, p.OpenFDs);
  w.Family("process_max_fds", "The agent's limit on open file descriptors.", kGauge);
  w.Series({}, p.MaxFDs);
  w.Family("process_virtual_memory_max_bytes", "The agent's limit on its address space, in bytes.",
           kGauge);
  // The cast selects the sink's double overload; a double holds whole numbers exactly only up to
  // 2^53, so a larger limit may be rounded.
  w.Series({}, static_cast<double>(p.MaxVirtualBytes));
  w.Family("process_start_time_seconds", "When the agent started, in seconds since the epoch.",
           kGauge);
  w.Series({}, p.StartTime);
}

}  // namespace orbisk::stat::metrics
