// /metrics against the host exporter (Debian's prometheus-node-exporter) run on the same roots:
// the families both expose have the same label sets and values, and every family the exporter
// gives there that the agent does not is in the written lists below, with its reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/harness.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using namespace std::chrono_literals;
using orbisk::testing::TempTree;

constexpr char kExporter[] = "/usr/bin/prometheus-node-exporter";
constexpr char kPrometheus[] = "/usr/bin/prometheus";

// One family's series: the label set (sorted name="value" text) and the value.
using Series = std::map<std::string, double>;
using Families = std::map<std::string, Series>;

Families ParseExposition(const std::string& text) {
  static const std::regex kLine(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$)");
  static const std::regex kLabel(R"re(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)")re");
  Families out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      ADD_FAILURE() << "not a series line: " << line;
      continue;
    }
    std::set<std::string> labels;
    const std::string label_text = m[3].str();
    for (std::sregex_iterator it(label_text.begin(), label_text.end(), kLabel), e; it != e; ++it) {
      labels.insert((*it)[1].str() + "=\"" + (*it)[2].str() + "\"");
    }
    std::string key;
    for (const std::string& l : labels) key += l + ",";
    out[m[1].str()][key] = std::strtod(m[4].str().c_str(), nullptr);
  }
  return out;
}

bool StartsWithAny(const std::string& name, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes) {
    if (name.rfind(p, 0) == 0) return true;
  }
  return false;
}

// Families the exporter gives on the fixture roots that cannot apply to the agent.
const std::map<std::string, std::string> kCannotApply = {
    {"node_exporter_build_info", "the exporter's own version; the agent's is orbisk_build_info"},
    {"node_network_receive_nohandler_total",
     "not in /proc/net/dev: the exporter reads it over netlink, from its own network namespace "
     "whatever the roots"},
};

// Families the exporter gives there that the agent does not export yet.
const std::map<std::string, std::string> kNotYet = {
    {"node_os_version", "os collector: VERSION_ID as a number, not exported yet"},
    {"node_selinux_enabled", "selinux collector, not exported yet"},
};

// Families whose label sets differ on purpose or for now, and why.
const std::map<std::string, std::string> kLabelsDiffer = {
    {"node_os_info", "the agent's labels are id, version_id and name only"},
};

// A fixture tree, as both are pointed at it.
struct Tree {
  const char* name;
  std::string proc, sys, etc;
  std::string textfiles;  // metrics_textfile_dir; empty: the key is left out
  // Series of the exporter that the agent does not give on this tree, on purpose, and why.
  std::map<std::string, std::string> series_differ;
};

void CompareOn(const Tree& t) {
  SCOPED_TRACE(t.name);
  TempTree tree;
  // Both ask statfs about the mount points below the same root.
  const std::string rootfs = t.etc + "/..";
  std::string config = "metrics: true\nhost_root: " + rootfs + "\n";
  if (!t.textfiles.empty()) config += "metrics_textfile_dir: " + t.textfiles + "\n";
  auto agent =
      Agent::StartOnFreePort({"-c", tree.Write("orbisk.yaml", config)},
                             {{"HOST_PROC", t.proc}, {"HOST_SYS", t.sys}, {"HOST_ETC", t.etc}});
  const int port = FreePort();
  // Without the key, the exporter gets a folder that is not there, which it counts as no error
  // only when it is its default; the agent shows 0 then, as the exporter does with its default.
  auto exporter =
      Agent::Start({"--web.listen-address=127.0.0.1:" + std::to_string(port),
                    "--path.procfs=" + t.proc, "--path.sysfs=" + t.sys, "--path.rootfs=" + rootfs,
                    "--path.udev.data=" + tree.path("no-udev"),
                    "--collector.textfile.directory=" + (t.textfiles.empty() ? "" : t.textfiles),
                    "--log.level=error"},
                   port, {}, Launch::Binary(kExporter));
  HttpResponse ours = Get(agent->port(), "/metrics");
  HttpResponse theirs = Get(port, "/metrics");
  ASSERT_EQ(ours.status, 200) << ours.raw;
  ASSERT_EQ(theirs.status, 200) << theirs.raw;
  const Families a = ParseExposition(ours.body);
  const Families b = ParseExposition(theirs.body);

  for (const auto& [name, series] : b) {
    SCOPED_TRACE(name);
    // The Go runtime's and the HTTP handler's own figures, and the exporter's collectors that
    // this agent does not have (systemd, bonding, ...), which show only in the scrape families.
    if (StartsWithAny(name, {"go_", "promhttp_"})) continue;
    auto it = a.find(name);
    if (it == a.end()) {
      EXPECT_TRUE(kCannotApply.contains(name) || kNotYet.contains(name))
          << "the exporter gives " << name << " and the agent does not";
      continue;
    }
    // Figures that move between the two scrapes (free space: the trees lie on a shared disk), or
    // describe the process itself.
    const bool live =
        StartsWithAny(name, {"node_time_seconds", "node_timex_", "process_",
                             "node_scrape_collector_duration_seconds", "node_filesystem_free_bytes",
                             "node_filesystem_avail_bytes", "node_filesystem_files_free"});
    // /proc/net/dev: the exporter reads its interfaces over netlink, not below the roots.
    const bool netlink = StartsWithAny(name, {"node_network_receive_", "node_network_transmit_"}) &&
                         name != "node_network_transmit_queue_length";
    if (netlink || kLabelsDiffer.contains(name)) continue;
    if (name == "node_scrape_collector_success") {
      // The collectors both have, less netdev (netlink, above).
      for (const auto& [labels, value] : series) {
        if (labels == "collector=\"netdev\",") continue;
        auto ours_value = it->second.find(labels);
        if (ours_value != it->second.end()) {
          EXPECT_EQ(ours_value->second, value) << labels;
        }
      }
      continue;
    }
    std::set<std::string> ours_labels, theirs_labels;
    for (const auto& [labels, value] : it->second) ours_labels.insert(labels);
    for (const auto& [labels, value] : series) {
      if (!t.series_differ.contains(name + "{" + labels + "}")) theirs_labels.insert(labels);
    }
    if (name == "node_scrape_collector_duration_seconds") {
      // Only the collectors both have.
      for (const auto& l : ours_labels) EXPECT_TRUE(theirs_labels.contains(l)) << l;
      continue;
    }
    EXPECT_EQ(ours_labels, theirs_labels);
    if (live) continue;
    for (const auto& [labels, value] : series) {
      auto ours_value = it->second.find(labels);
      if (ours_value == it->second.end()) continue;
      EXPECT_NEAR(ours_value->second, value, 1e-9 * std::max(1.0, std::fabs(value))) << labels;
    }
  }
}

TEST(ExporterCompare, SameFamiliesOnTheFixtureRoots) {
  ASSERT_EQ(::access(kExporter, X_OK), 0)
      << "scripts/install-deps installs prometheus-node-exporter";
  const std::string small = std::string(ORBISK_FIXTURES_DIR) + "/exporter-small";
  const std::string desktop = std::string(ORBISK_FIXTURES_DIR) + "/desktop-sensors";
  const std::string textfiles = desktop + "/var/lib/prometheus/node-exporter";
  const Tree trees[] = {
      // Two disks and a partition, two interfaces, two hwmon chips, thermal zones and a cooling
      // device, cpufreq, PSI; no textfile folder.
      {"the small machine", small + "/proc", small + "/sys", small + "/etc", "", {}},
      // Two sensor chips of a desktop (a Super I/O chip with fans, voltages, pwm and an intrusion
      // switch, and an AMD k10temp), two cpufreq policies of two processors each, and a folder of
      // files of other programs, two of them bad (a broken line, a timestamp) and one whose type
      // differs from another file's for the same family.
      {"the desktop's sensors and files",
       small + "/proc",
       desktop + "/sys",
       small + "/etc",
       textfiles,
       {{"node_textfile_mtime_seconds{file=\"" + textfiles + "/cron_c.prom\",}",
         "the exporter keeps the file of the mismatched type, drops its series and shows its "
         "time; the agent leaves it out whole"}}},
  };
  for (const Tree& t : trees) CompareOn(t);

  // The small machine with a mount table of every kind the filesystem group tells apart, in both
  // forms (the agent reads mountinfo, the exporter mounts), and the mount points' folders: the
  // ones of the table shown, below /mnt, /run and the others, of the virtual types, a mount point
  // given twice by two sources and by one, a read-only mount and a read-only filesystem, a source
  // left as the kernel writes it, and a mount point that is not there (statfs fails).
  struct Mount {
    const char *source, *point, *type, *mount_opts, *super_opts;
  };
  const Mount mounts[] = {
      {"/dev/vda", "/", "ext4", "rw,relatime", "rw"},
      {"/dev/root", "/boot", "vfat", "rw", "rw"},
      {"tmpfs", "/tmp", "tmpfs", "rw,nosuid", "rw"},
      {"tmpfs-pod-1", "/tmp/pods/1/token", "tmpfs", "rw", "rw,size=64k"},
      {"tmpfs-pod-2", "/tmp/pods/2/token", "tmpfs", "ro,relatime", "rw"},
      {"tmpfs-pod-3", "/tmp/pods/3/token", "tmpfs", "rw", "ro"},
      {"first", "/tmp/twice", "tmpfs", "rw", "rw"},
      {"second", "/tmp/twice", "tmpfs", "rw", "rw"},
      {"second", "/tmp/twice", "tmpfs", "rw", "rw"},
      {"/dev/vdb", "/var/lib/docker", "xfs", "rw", "rw"},
      {"overlay", "/var/lib/docker/overlay2/x/merged", "overlay", "rw", "rw"},
      {"/dev/vdc", "/var/lib/docker/volumes", "ext4", "rw", "rw"},
      {"/dev/vdd", "/mnt/data", "ext4", "rw", "rw"},
      {"/dev/vde", "/media/usb", "vfat", "rw", "rw"},
      {"/dev/vdf", "/srv/run", "ext4", "rw", "rw"},
      {"/dev/vdg", "/runner", "ext4", "rw", "rw"},
      {"/dev/vdh", "/with\\040space", "ext4", "rw", "rw"},
      {"dev\\040x", "/escaped-source", "ext4", "rw", "rw"},
      {"/dev/vdi", "/missing", "ext4", "rw", "rw"},
      {"none", "/ramfs", "ramfs", "rw", "rw"},
      {"host:/x", "/fuse", "fuse.sshfs", "rw", "rw"},
      {"tmpfs", "/run", "tmpfs", "rw", "rw"},
      {"udev", "/dev", "devtmpfs", "rw", "rw"},
      {"proc", "/proc", "proc", "rw", "rw"},
      {"sysfs", "/sys", "sysfs", "rw", "rw"},
      {"cgroup2", "/cgroup", "cgroup2", "rw", "rw"},
      {"systemd-1", "/auto", "autofs", "rw", "rw"},
      {"/dev/loop0", "/snap", "squashfs", "ro", "ro"},
  };
  TempTree table;
  std::filesystem::copy(
      small, table.root(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  std::string mountinfo, mounts_text;
  int id = 30;
  for (const Mount& m : mounts) {
    ++id;
    mountinfo += std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + m.point + " " +
                 m.mount_opts + " - " + m.type + " " + m.source + " " + m.super_opts + "\n";
    const bool ro = std::string_view(m.mount_opts).starts_with("ro") ||
                    std::string_view(m.super_opts).starts_with("ro");
    mounts_text +=
        std::string(m.source) + " " + m.point + " " + m.type + " " + (ro ? "ro" : "rw") + " 0 0\n";
    const std::string folder = std::regex_replace(m.point, std::regex(R"(\\040)"), " ");
    if (folder != "/missing") table.Mkdir(folder.substr(1));
  }
  table.Replace("proc/1/mountinfo", mountinfo);
  table.Replace("proc/1/mounts", mounts_text);
  CompareOn({"the small machine's mounts",
             table.path("proc"),
             table.path("sys"),
             table.path("etc"),
             "",
             {}});
}

// Families whose label sets differ on this machine, and why.
const std::map<std::string, std::string> kMachineLabelsDiffer = {
    {"node_os_info", "the agent's labels are id, version_id and name only"},
    {"node_scrape_collector_*", "the exporter's collectors that the agent does not have"},
};

// Figures that hold still between two scrapes a moment apart, and the slack they get.
const std::map<std::string, double> kSteadyFigures = {
    {"node_memory_MemTotal_bytes", 0},
    {"node_filefd_maximum", 0},
    {"node_entropy_pool_size_bits", 0},
    {"node_nf_conntrack_entries_limit", 0},
    {"node_network_mtu_bytes", 0},
    {"node_network_up", 0},
    {"node_network_info", 0},
    {"node_time_zone_offset_seconds", 0},
    {"node_boot_time_seconds", 1},
    {"node_time_seconds", 5},
    {"node_udp_queues", 1e9},  // present, any value
    {"node_cpu_scaling_frequency_max_hertz", 0},
};

// Prometheus's answer to `count by (job) (query)`: the number of series per job.
std::map<std::string, double> SeriesPerJob(int port, const std::string& query) {
  std::string target = "/api/v1/query?query=";
  for (unsigned char c : "count by (job) (" + query + ")") {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (std::isalnum(c) || c == '_') {
      target += static_cast<char>(c);
    } else {
      target += '%';
      target += kHex[c >> 4];
      target += kHex[c & 15];
    }
  }
  HttpResponse res = Get(port, target, {}, Scaled(5s));
  std::map<std::string, double> out;
  static const std::regex kJob("\"job\":\"([^\"]*)\"\\},\"value\":\\[[0-9.e+]+,\"([^\"]*)\"\\]");
  for (std::sregex_iterator it(res.body.begin(), res.body.end(), kJob), end; it != end; ++it) {
    out[(*it)[1].str()] = std::strtod((*it)[2].str().c_str(), nullptr);
  }
  return out;
}

// On this machine's own roots: the same families, label sets and steady figures; then a real
// Prometheus scrapes both and answers the dashboards' kind of queries with data for each.
TEST(ExporterCompare, ThisMachineAndAPrometheusScrapingBoth) {
  ASSERT_EQ(::access(kExporter, X_OK), 0);
  ASSERT_EQ(::access(kPrometheus, X_OK), 0) << "scripts/install-deps installs prometheus";
  TempTree tree;
  auto agent = Agent::StartOnFreePort({"-c", tree.Write("orbisk.yaml", "metrics: true\n")});
  const int exporter_port = FreePort();
  auto exporter = Agent::Start({"--web.listen-address=127.0.0.1:" + std::to_string(exporter_port),
                                "--path.udev.data=" + tree.path("no-udev"),
                                "--collector.textfile.directory=", "--log.level=error"},
                               exporter_port, {}, Launch::Binary(kExporter));
  // Ten scrapes a second of each; a rate over five intervals once scrapes fill its range.
  // Prometheus starts now: its first scrape comes seconds later (it applies new targets on a
  // five-second tick of its own), after the comparison of the two expositions below.
  const auto interval = Scaled(100ms).count();
  const std::string range = "[" + std::to_string(5 * interval) + "ms]";
  auto job = [](const char* name, int port) {
    return std::string("  - job_name: ") + name +
           "\n    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(port) + "']\n";
  };
  const std::string config =
      tree.Write("prometheus.yml", "global:\n  scrape_interval: " + std::to_string(interval) +
                                       "ms\n  scrape_timeout: " + std::to_string(interval) +
                                       "ms\nscrape_configs:\n" + job("orbisk", agent->port()) +
                                       job("exporter", exporter_port));
  const int port = FreePort();
  auto prometheus =
      Agent::Start({"--config.file=" + config, "--storage.tsdb.path=" + tree.path("data"),
                    "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
                   port, {}, Launch::Binary(kPrometheus));
  HttpResponse ours = Get(agent->port(), "/metrics");
  HttpResponse theirs = Get(exporter_port, "/metrics");
  ASSERT_EQ(ours.status, 200) << ours.raw;
  ASSERT_EQ(theirs.status, 200) << theirs.raw;
  const Families a = ParseExposition(ours.body);
  const Families b = ParseExposition(theirs.body);
  auto listed = [](const std::map<std::string, std::string>& list, const std::string& name) {
    for (const auto& [entry, why] : list) {
      if (entry == name ||
          (entry.ends_with('*') && name.starts_with(entry.substr(0, entry.size() - 1))))
        return true;
    }
    return false;
  };
  for (const auto& [name, series] : b) {
    SCOPED_TRACE(name);
    if (StartsWithAny(name, {"go_", "promhttp_"})) continue;
    auto it = a.find(name);
    if (it == a.end()) {
      EXPECT_TRUE(kCannotApply.contains(name) || kNotYet.contains(name))
          << "the exporter gives " << name << " and the agent does not";
      continue;
    }
    if (listed(kMachineLabelsDiffer, name) || StartsWithAny(name, {"process_"})) continue;
    std::set<std::string> ours_labels, theirs_labels;
    for (const auto& [labels, value] : it->second) ours_labels.insert(labels);
    for (const auto& [labels, value] : series) theirs_labels.insert(labels);
    EXPECT_EQ(ours_labels, theirs_labels);
    auto steady = kSteadyFigures.find(name);
    if (steady == kSteadyFigures.end()) continue;
    for (const auto& [labels, value] : series) {
      auto ours_value = it->second.find(labels);
      if (ours_value != it->second.end()) {
        EXPECT_NEAR(ours_value->second, value, steady->second) << labels;
      }
    }
  }

  const std::vector<std::string> queries = {
      "rate(node_disk_io_time_seconds_total" + range + ")",
      "node_pressure_cpu_waiting_seconds_total",
      "node_netstat_Tcp_CurrEstab",
      "node_network_up",
  };
  const auto deadline = std::chrono::steady_clock::now() + Scaled(30s);
  std::map<std::string, std::map<std::string, double>> answers;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto scrapes = SeriesPerJob(port, "count_over_time(up" + range + ") >= 3");
    if (scrapes.size() == 2) break;
    std::this_thread::sleep_for(20ms);
  }
  for (const std::string& q : queries) answers[q] = SeriesPerJob(port, q);
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    const auto& per_job = answers[q];
    ASSERT_TRUE(per_job.contains("exporter")) << prometheus->Stderr();
    EXPECT_TRUE(per_job.contains("orbisk"));
    if (per_job.contains("orbisk")) {
      EXPECT_EQ(per_job.at("orbisk"), per_job.at("exporter")) << "the same series for both";
    }
  }
}

}  // namespace
}  // namespace orbisk::e2e
