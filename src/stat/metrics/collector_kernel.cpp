// Kernel-wide figures: pressure stall information, vmstat, file handles, entropy, conntrack.
#include <array>
#include <string>
#include <vector>

#include "probes/common/files.hpp"
#include "probes/kernel/kernel.hpp"
#include "probes/mem/fields.hpp"
#include "probes/net/net_stats.hpp"
#include "stat/metrics/collector_fns.hpp"

namespace orbisk::stat::metrics::collectors {
namespace {

constexpr MetricType kCounter = MetricType::kCounter;
constexpr MetricType kGauge = MetricType::kGauge;

// The vmstat fields the host exporter shows by default: oom_kill, pgpg*, pswp*, and pg*fault*.
bool IsDefaultVmstatField(std::string_view name) {
  // These are prefixes, so a longer name such as oom_kill_something passes too.
  if (name.starts_with("oom_kill") || name.starts_with("pgpg") || name.starts_with("pswp")) {
    return true;
  }
  // The search starts behind the "pg", and nothing need stand between the two parts: pgfault and
  // pgmajfault pass, pgscan_direct does not.
  return name.starts_with("pg") && name.find("fault", 2) != std::string_view::npos;
}

// The number of a one-line file below the proc root.
Result<std::uint64_t> ProcNumber(const ScrapeInput& in, std::string_view path) {
  // An unreadable file and a text that is no number both come back as an error in the result, so
  // callers have a single check to make.
  auto text = probes::common::ReadFile(in.roots().Proc(path));
  if (text.err) return {0, std::move(text.err)};
  return probes::kernel::ParseSingleNumber(text.value);
}

}  // namespace

// The three resources are independent: each one that can be read is written, and a single failure
// is enough for the result to be false. False therefore does not mean that nothing was written.
bool Pressure(const ScrapeInput& in, MetricSink& w) {
  // A kernel without PSI has no such files: no family, and the collector says it had nothing.
  auto cpu = probes::kernel::ReadPressure(in.roots(), "cpu");
  auto memory = probes::kernel::ReadPressure(in.roots(), "memory");
  auto io = probes::kernel::ReadPressure(in.roots(), "io");
  // The kernel's totals are in microseconds: 2500000 become 2.5 seconds.
  auto seconds = [](std::uint64_t us) { return static_cast<double>(us) / 1e6; };
  if (!cpu.err) {
    w.Family("node_pressure_cpu_waiting_seconds_total",
             "Seconds in which at least one task waited for a processor.", kCounter);
    w.Series({}, seconds(cpu.value.some_us));
  }
  if (!memory.err) {
    w.Family("node_pressure_memory_waiting_seconds_total",
             "Seconds in which at least one task waited for memory.", kCounter);
    w.Series({}, seconds(memory.value.some_us));
    // Tests whether the kernel gave a "full" line, not whether its total is above zero: a total of
    // 0 is still written. For the processor only the "some" total is shown.
    if (memory.value.full_us) {
      w.Family("node_pressure_memory_stalled_seconds_total",
               "Seconds in which every task that could run waited for memory.", kCounter);
      w.Series({}, seconds(*memory.value.full_us));
    }
  }
  if (!io.err) {
    w.Family("node_pressure_io_waiting_seconds_total",
             "Seconds in which at least one task waited for I/O.", kCounter);
    w.Series({}, seconds(io.value.some_us));
    if (io.value.full_us) {
      w.Family("node_pressure_io_stalled_seconds_total",
               "Seconds in which every task that could run waited for I/O.", kCounter);
      w.Series({}, seconds(*io.value.full_us));
    }
  }
  return !cpu.err && !memory.err && !io.err;
}

// Each field that passes the filter becomes a family of its own with one unlabelled series, so the
// set of families follows the running kernel. They are untyped because the file mixes running
// totals and current values and does not say which is which.
bool Vmstat(const ScrapeInput& in, MetricSink& w) {
  auto text = probes::common::ReadFile(in.roots().Proc("vmstat"));
  if (text.err) return false;
  std::vector<probes::mem::VmstatLine> lines;
  lines.reserve(256);
  probes::mem::ParseVmstatLines(text.value, lines);
  // Declared outside the loop so that their storage is reused from field to field; both are built
  // anew before each Family call.
  std::string name, help;
  for (const auto& v : lines) {
    if (!IsDefaultVmstatField(v.name)) continue;
    name = "node_vmstat_";
    name += v.name;
    help = "The kernel's vmstat figure ";
    help += v.name;
    help += '.';
    w.Family(name, help, MetricType::kUntyped);
    w.Series({}, v.value);
  }
  return true;
}

bool Filefd(const ScrapeInput& in, MetricSink& w) {
  auto text = probes::common::ReadFile(in.roots().Proc("sys/fs/file-nr"));
  if (text.err) return false;
  auto nr = probes::kernel::ParseFileNr(text.value);
  if (nr.err) return false;
  w.Family("node_filefd_allocated", "File handles the kernel has allocated.", kGauge);
  w.Series({}, nr.value.allocated);
  w.Family("node_filefd_maximum", "The most file handles the kernel will allocate.", kGauge);
  // As a double, a limit above 2^53 may be rounded: 2^63 - 1 is shown as 2^63.
  w.Series({}, static_cast<double>(nr.value.maximum));
  return true;
}

// Both figures come from one read, so either both families are written or neither.
bool Entropy(const ScrapeInput& in, MetricSink& w) {
  auto entropy = probes::kernel::ReadEntropy(in.roots());
  if (entropy.err) return false;
  w.Family("node_entropy_available_bits", "Bits of entropy the random pool holds.", kGauge);
  w.Series({}, entropy.value.available_bits);
  w.Family("node_entropy_pool_size_bits", "The size of the random pool, in bits.", kGauge);
  w.Series({}, entropy.value.pool_size_bits);
  return true;
}

bool Conntrack(const ScrapeInput& in, MetricSink& w) {
  // Without the conntrack module there are no such files: nothing to show.
  auto count = ProcNumber(in, "sys/net/netfilter/nf_conntrack_count");
  auto max = ProcNumber(in, "sys/net/netfilter/nf_conntrack_max");
  // Both numbers are needed before the first family is opened, so the entries never appear without
  // their limit.
  if (count.err || max.err) return false;
  w.Family("node_nf_conntrack_entries", "Connections the connection tracker follows.", kGauge);
  w.Series({}, count.value);
  w.Family("node_nf_conntrack_entries_limit", "The most connections the tracker will follow.",
           kGauge);
  w.Series({}, max.value);
  auto text = probes::common::ReadFile(in.roots().Proc("net/stat/nf_conntrack"));
  // The two families above are already complete, so a missing statistics file counts as success. A
  // file that is there but cannot be parsed gives false, with those two families still written.
  if (text.err) return true;  // older kernels, and namespaces without the statistics
  auto stat = probes::net::ParseConntrackStat(text.value);
  if (stat.err) return false;
  using S = probes::net::ConntrackStat;
  // Ties a family to a member of the parsed statistics through a pointer to member, so one loop
  // writes them all and a new figure is one more entry.
  struct Figure {
    std::string_view name, help;
    std::uint64_t S::*value;
  };
  static constexpr std::array<Figure, 8> kFigures{{
      {"node_nf_conntrack_stat_found", "Lookups that found a connection.", &S::found},
      {"node_nf_conntrack_stat_invalid", "Packets the tracker could not follow.", &S::invalid},
      {"node_nf_conntrack_stat_ignore", "Packets of connections already being followed.",
       &S::ignore},
      {"node_nf_conntrack_stat_insert", "Connections added to the table.", &S::insert},
      {"node_nf_conntrack_stat_insert_failed", "Connections that could not be added.",
       &S::insert_failed},
      {"node_nf_conntrack_stat_drop", "Packets dropped because tracking failed.", &S::drop},
      {"node_nf_conntrack_stat_early_drop",
       "Connections dropped to make room for new ones in a full table.", &S::early_drop},
      {"node_nf_conntrack_stat_search_restart", "Lookups restarted because the table was resized.",
       &S::search_restart},
  }};
  for (const Figure& f : kFigures) {
    w.Family(f.name, f.help, kGauge);
    // One unlabelled value for the whole machine, taken from the single ConntrackStat that the
    // parser returns.
    w.Series({}, stat.value.*(f.value));
  }
  return true;
}

}  // namespace orbisk::stat::metrics::collectors
