/*
 * Turns one machine sample into metric text, one function per group of families, all writing
 * through a single TextWriter so that its check for repeated names spans the sample. Tables pair a
 * metric name with the way to read its figure, and where devices are listed the loops run families
 * outside and devices inside, because the writer keeps only one family open at a time. A failed
 * probe costs only its own families. The scrape duration is appended separately, after the rest is
 * written, since it has to cover that work.
 */
#include "front/metrics/families.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "front/metrics/text_format.hpp"
#include "front/startup.hpp"

namespace orbisk::front::metrics {
namespace {

using probes::cpu::TimesStat;
using probes::net::IOCountersStat;
using stat::FilesystemSample;

constexpr MetricType kCounter = MetricType::kCounter;
constexpr MetricType kGauge = MetricType::kGauge;

// The processor's number: "cpu3" is cpu="3".
std::string_view CpuLabel(std::string_view name) {
  // A name without the prefix passes through whole. The result is a view into the caller's string,
  // so the sample must outlive its use.
  if (name.starts_with("cpu")) name.remove_prefix(3);
  return name;
}

void AppendCpu(TextWriter& w, const std::vector<TimesStat>& cpus) {
  struct Mode {
    std::string_view name;
    // A pointer to member lets one loop read a different field per row: for the idle row,
    // t.*m.seconds is t.Idle.
    double TimesStat::*seconds;
  };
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
  // A second pass over the processors, because the first family's lines must all be written before
  // this one starts; going back to the earlier name would make the writer drop those series.
  for (const TimesStat& t : cpus) {
    w.Series({{"cpu", CpuLabel(t.CPU)}, {"mode", "user"}}, t.Guest);
    w.Series({{"cpu", CpuLabel(t.CPU)}, {"mode", "nice"}}, t.GuestNice);
  }
}

void AppendMemory(TextWriter& w, const std::vector<probes::mem::MeminfoField>& fields) {
  std::string name, help;
  for (const auto& f : fields) {
    // The kernel's name, its parentheses turned into the one character a metric name allows.
    name = "node_memory_";
    // An opening parenthesis becomes an underscore and a closing one vanishes: Active(file) in
    // bytes ends as node_memory_Active_file_bytes. If two fields came to the same name only the
    // first would be kept, as the writer drops a family name it has seen.
    for (char c : f.Name) {
      if (c == '(') {
        name += '_';
      } else if (c != ')') {
        name += c;
      }
    }
    help = "Memory figure ";
    help += f.Name;
    help += " of meminfo";
    // The suffix states the unit, so only fields flagged as bytes get it; page counts such as
    // HugePages_Total keep the bare name.
    if (f.Bytes) {
      name += "_bytes";
      help += ", in bytes.";
    } else {
      help += ", a count of pages.";
    }
    w.Family(name, help, kGauge);
    w.Series({}, f.Value);
  }
}

void AppendNetwork(TextWriter& w, const std::vector<IOCountersStat>& interfaces) {
  struct Counter {
    std::string_view name, help;
    std::uint64_t IOCountersStat::*value;
  };
  static constexpr std::array<Counter, 10> kCounters{{
      {"node_network_receive_bytes_total", "Bytes received by the interface.",
       &IOCountersStat::BytesRecv},
      {"node_network_receive_packets_total", "Packets received by the interface.",
       &IOCountersStat::PacketsRecv},
      {"node_network_receive_errs_total", "Receive errors of the interface.",
       &IOCountersStat::Errin},
      {"node_network_receive_drop_total", "Received packets the interface dropped.",
       &IOCountersStat::Dropin},
      {"node_network_receive_fifo_total", "Receive FIFO buffer errors of the interface.",
       &IOCountersStat::Fifoin},
      {"node_network_transmit_bytes_total", "Bytes sent by the interface.",
       &IOCountersStat::BytesSent},
      {"node_network_transmit_packets_total", "Packets sent by the interface.",
       &IOCountersStat::PacketsSent},
      {"node_network_transmit_errs_total", "Transmit errors of the interface.",
       &IOCountersStat::Errout},
      {"node_network_transmit_drop_total", "Packets to send the interface dropped.",
       &IOCountersStat::Dropout},
      {"node_network_transmit_fifo_total", "Transmit FIFO buffer errors of the interface.",
       &IOCountersStat::Fifoout},
  }};
  // Families outside, interfaces inside: with the loops swapped, the second interface would return
  // to names already started, and the writer would drop its series.
  for (const Counter& c : kCounters) {
    w.Family(c.name, c.help, kCounter);
    for (const IOCountersStat& i : interfaces) w.Series({{"device", i.Name}}, i.*c.value);
  }
}

// True when the mount options hold "ro" as one of their comma-separated words.
bool ReadOnly(std::string_view opts) {
  while (!opts.empty()) {
    const std::size_t comma = opts.find(',');
    // Whole words are compared, so errors=remount-ro does not count. In rw,ro the first round
    // compares rw and cuts it off with its comma, and the second finds ro; without a comma substr
    // takes all that is left.
    if (opts.substr(0, comma) == "ro") return true;
    if (comma == std::string_view::npos) break;
    opts.remove_prefix(comma + 1);
  }
  return false;
}

void AppendFilesystems(TextWriter& w, const std::vector<FilesystemSample>& filesystems) {
  using Figure = std::uint64_t (*)(const probes::disk::UsageStat&);
  struct Gauge {
    std::string_view name, help;
    // A function pointer rather than a member pointer, since the free figure is computed from two
    // fields: Total 100 and Used 60 give 40, even if only 35 are available to unprivileged users.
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
  // The returned array is a temporary that lives until the end of the Series call, long enough for
  // the span made from it; its strings are views into the sample.
  auto labels = [](const FilesystemSample& f) {
    const auto& p = f.partition;
    return std::array<Label, 3>{
        {{"device", p.Device}, {"fstype", p.Fstype}, {"mountpoint", p.Mountpoint}}};
  };
  for (const Gauge& g : kGauges) {
    w.Family(g.name, g.help, kGauge);
    for (const FilesystemSample& f : filesystems) {
      if (!f.usage.err) w.Series(labels(f), g.value(f.usage.value));
    }
  }
  w.Family("node_filesystem_readonly", "1 when the filesystem is mounted read-only.", kGauge);
  for (const FilesystemSample& f : filesystems) {
    // The braces turn the bool into the integer type explicitly; a plain bool would convert
    // equally well to double and to uint64_t, leaving the overload ambiguous.
    if (!f.usage.err) w.Series(labels(f), std::uint64_t{ReadOnly(f.partition.Opts)});
  }
  w.Family("node_filesystem_device_error",
           "1 when the filesystem could not be queried: statfs failed or timed out.", kGauge);
  for (const FilesystemSample& f : filesystems) {
    w.Series(labels(f), std::uint64_t{f.usage.err ? 1u : 0u});
  }
}

void AppendHost(TextWriter& w, const stat::MetricsSample& s) {
  // Boot time, task counts, load and kernel names carry separate errors, so each is guarded by its
  // own and one failure leaves the others in place.
  if (s.boot_time.err.ok()) {
    w.Family("node_boot_time_seconds", "When the machine booted, in seconds since the epoch.",
             kGauge);
    w.Series({}, s.boot_time.value);
  }
  w.Family("node_time_seconds", "The machine's clock, in seconds since the epoch.", kGauge);
  w.Series({}, s.time);
  if (s.procs.err.ok()) {
    w.Family("node_procs_running", "Tasks running or ready to run.", kGauge);
    w.Series({}, s.procs.value.Running);
    w.Family("node_procs_blocked", "Tasks blocked waiting for I/O.", kGauge);
    w.Series({}, s.procs.value.Blocked);
  }
  if (s.load.err.ok()) {
    w.Family("node_load1", "Load average over 1 minute.", kGauge);
    w.Series({}, s.load.value.Load1);
    w.Family("node_load5", "Load average over 5 minutes.", kGauge);
    w.Series({}, s.load.value.Load5);
    w.Family("node_load15", "Load average over 15 minutes.", kGauge);
    w.Series({}, s.load.value.Load15);
  }
  if (s.uname.err.ok()) {
    const auto& u = s.uname.value;
    w.Family("node_uname_info", "The kernel's names, as uname gives them; the value is 1.", kGauge);
    w.Series({{"sysname", u.Sysname},
              {"release", u.Release},
              {"version", u.Version},
              {"machine", u.Machine},
              {"nodename", u.Nodename}},
             std::uint64_t{1});
  }
  // A missing os-release names nothing (its reader never fails).
  if (s.os.err.ok() && !(s.os.value.platform.empty() && s.os.value.name.empty())) {
    const auto& o = s.os.value;
    w.Family("node_os_info", "The distribution, as os-release names it; the value is 1.", kGauge);
    w.Series({{"id", o.platform}, {"version_id", o.version_id}, {"name", o.name}},
             std::uint64_t{1});
  }
}

void AppendCollectors(TextWriter& w, const stat::MetricsSample& s) {
  // The stat entry joins two probes and is 1 only when both answered: with boot time read but the
  // task counts failed it shows 0, although node_boot_time_seconds is still written.
  const std::array<std::pair<std::string_view, bool>, 7> collectors{{
      {"cpu", s.cpus.err.ok()},
      {"meminfo", s.memory.err.ok()},
      {"netdev", s.interfaces.err.ok()},
      {"filesystem", s.filesystems.err.ok()},
      {"stat", s.boot_time.err.ok() && s.procs.err.ok()},
      {"loadavg", s.load.err.ok()},
      {"uname", s.uname.err.ok()},
  }};
  w.Family("node_scrape_collector_success",
           "1 when the probe behind the collector's families answered, 0 when they are missing.",
           kGauge);
  for (const auto& [name, ok] : collectors) {
    w.Series({{"collector", name}}, std::uint64_t{ok ? 1u : 0u});
  }
}

void AppendProcess(TextWriter& w, const stat::MetricsSample& s) {
  w.Family("orbisk_build_info", "The agent's version; the value is 1.", kGauge);
  w.Series({{"version", kVersion}}, std::uint64_t{1});
  // The version above needs no probe and stays; without process figures the rest of the function
  // has nothing to write.
  if (s.process.err) return;
  const auto& p = s.process.value;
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
  w.Family("process_start_time_seconds", "When the agent started, in seconds since the epoch.",
           kGauge);
  w.Series({}, p.StartTime);
}

}  // namespace

void AppendMetrics(std::string& out, const stat::MetricsSample& s) {
  // One writer serves the whole sample, since the set of started family names lives in it. Text
  // already in out is kept and appended to.
  TextWriter w(out);
  if (s.cpus.err.ok()) AppendCpu(w, s.cpus.value);
  if (s.memory.err.ok()) AppendMemory(w, s.memory.value);
  if (s.interfaces.err.ok()) AppendNetwork(w, s.interfaces.value);
  if (s.filesystems.err.ok()) AppendFilesystems(w, s.filesystems.value);
  AppendHost(w, s);
  AppendCollectors(w, s);
  AppendProcess(w, s);
}

void AppendScrapeDuration(std::string& out, double seconds) {
  // A fresh writer knows nothing of the families written before, so this name must stay distinct
  // from those of AppendMetrics.
  TextWriter w(out);
  w.Family("orbisk_scrape_duration_seconds",
           "How long the agent took to sample the machine and write this answer.", kGauge);
  w.Series({}, seconds);
}

}  // namespace orbisk::front::metrics
