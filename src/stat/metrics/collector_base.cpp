// The first families of /metrics: processors, memory, interfaces, filesystems, /proc/stat's
// counters, load, uname and os-release.
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "probes/common/files.hpp"
#include "probes/cpu/detail.hpp"
#include "probes/host/boot_time.hpp"
#include "probes/host/stat_counters.hpp"
#include "probes/host/virtualization.hpp"
#include "probes/mem/fields.hpp"
#include "probes/net/net_stats.hpp"
#include "stat/metrics/collector_fns.hpp"
#include "stat/metrics/families.hpp"
#include "stat/metrics_sample.hpp"

namespace orbisk::stat::metrics::collectors {
namespace {

constexpr MetricType kCounter = MetricType::kCounter;
constexpr MetricType kGauge = MetricType::kGauge;

}  // namespace

// As in the other collectors here, false means that the source gave nothing usable. It is returned
// before anything reaches the sink.
bool Cpu(const ScrapeInput& in, MetricSink& w) {
  const auto& text = in.ProcStat();
  if (text.err) return false;
  AppendCpu(w, probes::cpu::detail::parseProcessorTimes(text.value));
  return true;
}

// Families are not fixed here: each line of meminfo becomes one of its own, named and described
// from the kernel's text. A file that can be read but yields no lines counts as a failure.
bool Meminfo(const ScrapeInput& in, MetricSink& w) {
  auto text = probes::common::ReadFile(in.roots().Proc("meminfo"));
  if (text.err) return false;
  std::vector<probes::mem::MeminfoLine> lines;
  // Room for 64 lines is taken up front; a longer file only makes the vector grow.
  lines.reserve(64);
  probes::mem::ParseMeminfoLines(text.value, lines);
  if (lines.empty()) return false;
  // Declared outside the loop so that their storage is reused from one line to the next.
  std::string name, help;
  for (const auto& m : lines) {
    // The kernel's name, its parentheses turned into the one character a metric name allows:
    // "Active(anon)" is node_memory_Active_anon_bytes.
    name = "node_memory_";
    for (char c : m.name) {
      if (c == '(') {
        name += '_';
      } else if (c != ')') {
        name += c;
      }
    }
    help = "Memory figure ";
    // The help text keeps the kernel's spelling, parentheses included, so a reader can find the
    // figure in meminfo.
    help += m.name;
    help += " of meminfo";
    // The unit decides the suffix: MemTotal, given in kB, ends in _bytes, while HugePages_Total, a
    // bare count, keeps its plain name.
    if (m.in_kb) {
      name += "_bytes";
      help += ", in bytes.";
    } else {
      help += ", a count.";
    }
    w.Family(name, help, kGauge);
    // A line of 2048 kB is reported as 2097152 bytes; a count passes through unscaled.
    w.Series({}, m.in_kb ? m.value * 1024 : m.value);
  }
  return true;
}

// The file is parsed once into rows, then walked once per counter, because the text format wants
// all the series of a family together under its heading.
bool Netdev(const ScrapeInput& in, MetricSink& w) {
  auto text = probes::common::ReadFile(in.roots().Proc("net/dev"));
  if (text.err) return false;
  std::vector<probes::net::NetDevRow> rows;
  probes::net::ParseNetDevRows(text.value, rows);
  struct Counter {
    std::string_view name, help;
    std::size_t column;
  };
  // The last member is an index into a row's counters, in the order of /proc/net/dev: 0 to 7 are
  // the receive columns and 8 to 15 the transmit ones. A wrong index would still compile and
  // publish another column's figure under this name.
  static constexpr std::array<Counter, 16> kCounters{{
      {"node_network_receive_bytes_total", "Bytes received by the interface.", 0},
      {"node_network_receive_packets_total", "Packets received by the interface.", 1},
      {"node_network_receive_errs_total", "Receive errors of the interface.", 2},
      {"node_network_receive_drop_total", "Received packets the interface dropped.", 3},
      {"node_network_receive_fifo_total", "Receive FIFO buffer errors of the interface.", 4},
      {"node_network_receive_frame_total", "Receive framing errors of the interface.", 5},
      {"node_network_receive_compressed_total", "Compressed packets received by the interface.", 6},
      {"node_network_receive_multicast_total", "Multicast packets received by the interface.", 7},
      {"node_network_transmit_bytes_total", "Bytes sent by the interface.", 8},
      {"node_network_transmit_packets_total", "Packets sent by the interface.", 9},
      {"node_network_transmit_errs_total", "Transmit errors of the interface.", 10},
      {"node_network_transmit_drop_total", "Packets to send the interface dropped.", 11},
      {"node_network_transmit_fifo_total", "Transmit FIFO buffer errors of the interface.", 12},
      {"node_network_transmit_colls_total", "Collisions the interface detected.", 13},
      {"node_network_transmit_carrier_total", "Carrier losses while the interface sent.", 14},
      {"node_network_transmit_compressed_total", "Compressed packets sent by the interface.", 15},
  }};
  for (const Counter& c : kCounters) {
    w.Family(c.name, c.help, kCounter);
    for (const auto& row : rows) {
      // The loopback interface is left out, as the host exporter leaves it out by default.
      if (row.name == "lo") continue;
      // For eth0, the entry with column 8 gives node_network_transmit_bytes_total with the label
      // device="eth0".
      w.Series({{"device", row.name}}, row.counters[c.column]);
    }
  }
  return true;
}

bool Filesystem(const ScrapeInput& in, MetricSink& w) {
  const auto& filesystems = in.Filesystems();
  if (filesystems.err) return false;
  AppendFilesystems(w, filesystems.value);
  return true;
}

// Every step that can fail comes before the first family is written, so a false return leaves no
// partial output from this collector.
bool Stat(const ScrapeInput& in, MetricSink& w) {
  const auto& text = in.ProcStat();
  if (text.err) return false;
  auto counters = probes::host::ParseStatCounters(text.value);
  if (counters.err) return false;
  const auto& c = counters.value;
  // Inside a container the btime line tells the host's boot, so the uptime gives ours there.
  std::uint64_t boot_time = c.btime;
  const auto virt = probes::host::Virtualization().value;
  // The virtualization found decides which source is used; when this is false, btime from the
  // parsed text stands.
  if (probes::host::detail::bootTimeFromUptime(virt)) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The wall clock is passed in whole seconds since the epoch, the unit in which the boot time
    // is published.
    auto from_uptime =
        probes::host::detail::bootTimeAt(in.roots(), virt, static_cast<std::uint64_t>(now.count()));
    // There is no return to btime here: having been judged the host's, it would be a wrong answer
    // rather than a rough one.
    if (from_uptime.err) return false;
    boot_time = from_uptime.value;
  }
  w.Family("node_boot_time_seconds", "When the machine booted, in seconds since the epoch.",
           kGauge);
  w.Series({}, boot_time);
  w.Family("node_context_switches_total", "Context switches since boot.", kCounter);
  w.Series({}, c.ctxt);
  w.Family("node_forks_total", "Processes and threads created since boot.", kCounter);
  w.Series({}, c.processes);
  w.Family("node_intr_total", "Interrupts serviced since boot.", kCounter);
  w.Series({}, c.intr);
  // This and the next figure are gauges because they rise and fall, while the counters above grow
  // from boot.
  w.Family("node_procs_running", "Tasks running or ready to run.", kGauge);
  w.Series({}, c.procs_running);
  w.Family("node_procs_blocked", "Tasks blocked waiting for I/O.", kGauge);
  w.Series({}, c.procs_blocked);
  return true;
}

bool Loadavg(const ScrapeInput& in, MetricSink& w) {
  auto load = probes::host::LoadAvg(in.roots());
  if (load.err) return false;
  AppendLoad(w, load.value);
  return true;
}

// The input is unused: the names come from the running system, so the configured roots have no
// effect on them.
bool Uname(const ScrapeInput&, MetricSink& w) {
  auto uname = probes::host::Uname();
  if (uname.err) return false;
  AppendUname(w, uname.value);
  return true;
}

bool Os(const ScrapeInput& in, MetricSink& w) {
  auto os = probes::host::GetOSRelease(in.roots());
  if (os.err) return false;
  AppendOs(w, os.value);
  // Either one is enough for success, so a release file that gives a name but no platform still
  // counts as read.
  return !(os.value.platform.empty() && os.value.name.empty());
}

}  // namespace orbisk::stat::metrics::collectors
