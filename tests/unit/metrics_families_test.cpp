/*
 * Checks the text that the metrics collectors write for made-up machines, from exact output down
 * to which series disappear when a source fails. A test points a set of sources at a fixture or
 * temporary tree, with a function in place of statfs, and then searches or compares the resulting
 * string. Collect runs one collector on its own, while Scrape goes through the whole answer, where
 * the success line of each collector and the exclusion options also come into play. Two checks
 * stand apart: the README's list of collectors must match the table in code, and the scrape
 * duration is written by a function that needs no sources.
 */
#include "stat/metrics/families.hpp"

#include "metrics/text_format.hpp"
#include "stat/metrics/collectors.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/host_roots.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::stat::metrics {
namespace {

using orbisk::metrics::AppendScrapeDuration;
using orbisk::metrics::TextWriter;
using orbisk::testing::FixturePath;
using orbisk::testing::RootsBelow;
using orbisk::testing::TempTree;
using probes::disk::UsageStat;

// statfs stand-ins: every path gets the same usage, or the same error.
stat::Sources SourcesBelow(const std::string& root, Result<UsageStat> usage) {
  // The lambda keeps its own copy of the usage, because the returned sources are called long after
  // this parameter is gone.
  return {RootsBelow(root), [usage](const std::vector<std::string>& paths) {
            // The answer holds one result per path, as callers match results to mounts by
            // position. Three mounts get three equal results, and an empty list of paths gets an
            // empty vector.
            return std::vector<Result<UsageStat>>(paths.size(), usage);
          }};
}

// The figures are chosen so that free and available bytes differ. Total less Used is 10737418240 -
// 4294967296 = 6442450944 (6 GiB), which the exact test expects as node_filesystem_free_bytes.
// Free is 5905580032 (5.5 GiB) and is expected as node_filesystem_avail_bytes. The half GiB
// between them plays the blocks reserved for root, so a mix-up of the two families would show.
UsageStat TenGiB() {
  UsageStat u;
  u.Total = 10737418240;
  u.Used = 4294967296;
  u.Free = 5905580032;
  u.InodesTotal = 655360;
  u.InodesFree = 600000;
  return u;
}

// The families of one collector of the table, run below the sources.
std::string Collect(std::string_view name, const stat::Sources& sources) {
  // The collector is called directly, without AppendScrape, so the returned text has its families
  // only and no node_scrape_collector_success line.
  const ScrapeInput input(sources, "");
  std::string out;
  // The writer appends to out, so out has to be declared first and outlive it.
  TextWriter w(out);
  for (const Collector& c : Collectors()) {
    if (c.name == name) {
      // A collector that reports failure marks the test as failed but does not stop it: whatever
      // was written is still returned, and the comparison in the caller then shows what is
      // missing.
      EXPECT_TRUE(c.collect(input, w)) << name;
      return out;
    }
  }
  // Reached only when no entry of the table has this name. Without the failure, a renamed
  // collector would give an empty string, and a test that looks for absent text would pass for the
  // wrong reason.
  ADD_FAILURE() << "no collector " << name;
  return out;
}

// The whole answer of a scrape below the sources.
std::string Scrape(const stat::Sources& sources, ScrapeOptions options = {}) {
  // Each call starts from an empty string and a new writer, so two scrapes in one test can be
  // compared without text from the first leaking into the second.
  std::string out;
  TextWriter w(out);
  AppendScrape(w, sources, options);
  return out;
}

// A small machine: two processors, lo (left out) and eth0, one partition (read-only) beside the
// virtual filesystems that are left out.
TEST(MetricsFamilies, ExactSeriesOfASmallMachine) {
  // The kernel counts processor time in ticks, and the expected seconds are ticks divided by this
  // rate: 15 ticks at 100 per second print as 0.15. With another rate every processor line would
  // differ, so the test stops here with the reason instead of a long text difference.
  ASSERT_EQ(::sysconf(_SC_CLK_TCK), 100) << "the seconds below assume 100 ticks per second";
  // The braces fill a Result with a value and an empty error, which means that statfs succeeded.
  const auto sources = SourcesBelow(FixturePath("metrics-small"), {TenGiB(), {}});
  std::string out;
  // The order of this list is the order of the expected text, since the pieces are simply joined.
  // It need not follow the order of the collector table.
  for (std::string_view name :
       {"cpu", "meminfo", "netdev", "filesystem", "stat", "loadavg", "os"}) {
    out += Collect(name, sources);
  }
  // The boot time is the btime line on a machine, the uptime's inside a container.
  const std::size_t boot = out.find("# HELP node_boot_time_seconds ");
  ASSERT_NE(boot, std::string::npos);
  // The leading newline makes this match the sample line alone. In the HELP and TYPE lines the
  // name follows a space, not a line start.
  const std::size_t after = out.find("\nnode_boot_time_seconds ", boot);
  ASSERT_NE(after, std::string::npos);
  // Erases from the start of the HELP line through the newline that ends the sample. With boot at
  // 100 and that newline at 220, the count is 220 + 1 - 100 = 121 characters, so the next family
  // begins exactly where this one did. The search starts at after + 1 because after is itself a
  // newline.
  out.erase(boot, out.find('\n', after + 1) + 1 - boot);
  // Compares everything at once, so the order of families and labels, the help texts, the types
  // and the number format are all fixed here. Figures of meminfo in kB are multiplied by 1024:
  // 4028888 kB gives 4125581312. The HugePages counts stay unscaled and get no _bytes suffix, and
  // Active(anon) becomes Active_anon, as parentheses are not allowed in a metric name. Changing a
  // help text means changing this literal too.
  EXPECT_EQ(out, R"exp(# HELP node_cpu_seconds_total Seconds the processors spent in each mode.
# TYPE node_cpu_seconds_total counter
node_cpu_seconds_total{cpu="0",mode="user"} 18
node_cpu_seconds_total{cpu="0",mode="nice"} 0.15
node_cpu_seconds_total{cpu="0",mode="system"} 7
node_cpu_seconds_total{cpu="0",mode="idle"} 190
node_cpu_seconds_total{cpu="0",mode="iowait"} 2
node_cpu_seconds_total{cpu="0",mode="irq"} 0
node_cpu_seconds_total{cpu="0",mode="softirq"} 0.3
node_cpu_seconds_total{cpu="0",mode="steal"} 0.06
node_cpu_seconds_total{cpu="1",mode="user"} 12
node_cpu_seconds_total{cpu="1",mode="nice"} 0.05
node_cpu_seconds_total{cpu="1",mode="system"} 5
node_cpu_seconds_total{cpu="1",mode="idle"} 210
node_cpu_seconds_total{cpu="1",mode="iowait"} 1
node_cpu_seconds_total{cpu="1",mode="irq"} 0
node_cpu_seconds_total{cpu="1",mode="softirq"} 0.2
node_cpu_seconds_total{cpu="1",mode="steal"} 0.04
# HELP node_cpu_guest_seconds_total Seconds the processors spent running guests, also counted in user and nice.
# TYPE node_cpu_guest_seconds_total counter
node_cpu_guest_seconds_total{cpu="0",mode="user"} 3
node_cpu_guest_seconds_total{cpu="0",mode="nice"} 0.02
node_cpu_guest_seconds_total{cpu="1",mode="user"} 1
node_cpu_guest_seconds_total{cpu="1",mode="nice"} 0
# HELP node_memory_MemTotal_bytes Memory figure MemTotal of meminfo, in bytes.
# TYPE node_memory_MemTotal_bytes gauge
node_memory_MemTotal_bytes 4125581312
# HELP node_memory_MemFree_bytes Memory figure MemFree of meminfo, in bytes.
# TYPE node_memory_MemFree_bytes gauge
node_memory_MemFree_bytes 1233465344
# HELP node_memory_MemAvailable_bytes Memory figure MemAvailable of meminfo, in bytes.
# TYPE node_memory_MemAvailable_bytes gauge
node_memory_MemAvailable_bytes 3059146752
# HELP node_memory_Buffers_bytes Memory figure Buffers of meminfo, in bytes.
# TYPE node_memory_Buffers_bytes gauge
node_memory_Buffers_bytes 101871616
# HELP node_memory_Cached_bytes Memory figure Cached of meminfo, in bytes.
# TYPE node_memory_Cached_bytes gauge
node_memory_Cached_bytes 1654992896
# HELP node_memory_SwapCached_bytes Memory figure SwapCached of meminfo, in bytes.
# TYPE node_memory_SwapCached_bytes gauge
node_memory_SwapCached_bytes 0
# HELP node_memory_Active_bytes Memory figure Active of meminfo, in bytes.
# TYPE node_memory_Active_bytes gauge
node_memory_Active_bytes 1264795648
# HELP node_memory_Inactive_bytes Memory figure Inactive of meminfo, in bytes.
# TYPE node_memory_Inactive_bytes gauge
node_memory_Inactive_bytes 1395793920
# HELP node_memory_Active_anon_bytes Memory figure Active(anon) of meminfo, in bytes.
# TYPE node_memory_Active_anon_bytes gauge
node_memory_Active_anon_bytes 715657216
# HELP node_memory_Inactive_anon_bytes Memory figure Inactive(anon) of meminfo, in bytes.
# TYPE node_memory_Inactive_anon_bytes gauge
node_memory_Inactive_anon_bytes 17027072
# HELP node_memory_Active_file_bytes Memory figure Active(file) of meminfo, in bytes.
# TYPE node_memory_Active_file_bytes gauge
node_memory_Active_file_bytes 549138432
# HELP node_memory_Inactive_file_bytes Memory figure Inactive(file) of meminfo, in bytes.
# TYPE node_memory_Inactive_file_bytes gauge
node_memory_Inactive_file_bytes 1378766848
# HELP node_memory_Unevictable_bytes Memory figure Unevictable of meminfo, in bytes.
# TYPE node_memory_Unevictable_bytes gauge
node_memory_Unevictable_bytes 0
# HELP node_memory_SwapTotal_bytes Memory figure SwapTotal of meminfo, in bytes.
# TYPE node_memory_SwapTotal_bytes gauge
node_memory_SwapTotal_bytes 1073737728
# HELP node_memory_SwapFree_bytes Memory figure SwapFree of meminfo, in bytes.
# TYPE node_memory_SwapFree_bytes gauge
node_memory_SwapFree_bytes 1073737728
# HELP node_memory_Dirty_bytes Memory figure Dirty of meminfo, in bytes.
# TYPE node_memory_Dirty_bytes gauge
node_memory_Dirty_bytes 360448
# HELP node_memory_Writeback_bytes Memory figure Writeback of meminfo, in bytes.
# TYPE node_memory_Writeback_bytes gauge
node_memory_Writeback_bytes 0
# HELP node_memory_Mapped_bytes Memory figure Mapped of meminfo, in bytes.
# TYPE node_memory_Mapped_bytes gauge
node_memory_Mapped_bytes 292777984
# HELP node_memory_Shmem_bytes Memory figure Shmem of meminfo, in bytes.
# TYPE node_memory_Shmem_bytes gauge
node_memory_Shmem_bytes 13705216
# HELP node_memory_Slab_bytes Memory figure Slab of meminfo, in bytes.
# TYPE node_memory_Slab_bytes gauge
node_memory_Slab_bytes 225906688
# HELP node_memory_SReclaimable_bytes Memory figure SReclaimable of meminfo, in bytes.
# TYPE node_memory_SReclaimable_bytes gauge
node_memory_SReclaimable_bytes 125333504
# HELP node_memory_SUnreclaim_bytes Memory figure SUnreclaim of meminfo, in bytes.
# TYPE node_memory_SUnreclaim_bytes gauge
node_memory_SUnreclaim_bytes 100573184
# HELP node_memory_PageTables_bytes Memory figure PageTables of meminfo, in bytes.
# TYPE node_memory_PageTables_bytes gauge
node_memory_PageTables_bytes 19324928
# HELP node_memory_WritebackTmp_bytes Memory figure WritebackTmp of meminfo, in bytes.
# TYPE node_memory_WritebackTmp_bytes gauge
node_memory_WritebackTmp_bytes 0
# HELP node_memory_CommitLimit_bytes Memory figure CommitLimit of meminfo, in bytes.
# TYPE node_memory_CommitLimit_bytes gauge
node_memory_CommitLimit_bytes 3136503808
# HELP node_memory_Committed_AS_bytes Memory figure Committed_AS of meminfo, in bytes.
# TYPE node_memory_Committed_AS_bytes gauge
node_memory_Committed_AS_bytes 2533756928
# HELP node_memory_VmallocTotal_bytes Memory figure VmallocTotal of meminfo, in bytes.
# TYPE node_memory_VmallocTotal_bytes gauge
node_memory_VmallocTotal_bytes 35184372087808
# HELP node_memory_VmallocUsed_bytes Memory figure VmallocUsed of meminfo, in bytes.
# TYPE node_memory_VmallocUsed_bytes gauge
node_memory_VmallocUsed_bytes 32772096
# HELP node_memory_VmallocChunk_bytes Memory figure VmallocChunk of meminfo, in bytes.
# TYPE node_memory_VmallocChunk_bytes gauge
node_memory_VmallocChunk_bytes 0
# HELP node_memory_HugePages_Total Memory figure HugePages_Total of meminfo, a count.
# TYPE node_memory_HugePages_Total gauge
node_memory_HugePages_Total 0
# HELP node_memory_HugePages_Free Memory figure HugePages_Free of meminfo, a count.
# TYPE node_memory_HugePages_Free gauge
node_memory_HugePages_Free 0
# HELP node_memory_Hugepagesize_bytes Memory figure Hugepagesize of meminfo, in bytes.
# TYPE node_memory_Hugepagesize_bytes gauge
node_memory_Hugepagesize_bytes 2097152
# HELP node_network_receive_bytes_total Bytes received by the interface.
# TYPE node_network_receive_bytes_total counter
node_network_receive_bytes_total{device="eth0"} 1287650123
# HELP node_network_receive_packets_total Packets received by the interface.
# TYPE node_network_receive_packets_total counter
node_network_receive_packets_total{device="eth0"} 2073418
# HELP node_network_receive_errs_total Receive errors of the interface.
# TYPE node_network_receive_errs_total counter
node_network_receive_errs_total{device="eth0"} 3
# HELP node_network_receive_drop_total Received packets the interface dropped.
# TYPE node_network_receive_drop_total counter
node_network_receive_drop_total{device="eth0"} 17
# HELP node_network_receive_fifo_total Receive FIFO buffer errors of the interface.
# TYPE node_network_receive_fifo_total counter
node_network_receive_fifo_total{device="eth0"} 1
# HELP node_network_receive_frame_total Receive framing errors of the interface.
# TYPE node_network_receive_frame_total counter
node_network_receive_frame_total{device="eth0"} 0
# HELP node_network_receive_compressed_total Compressed packets received by the interface.
# TYPE node_network_receive_compressed_total counter
node_network_receive_compressed_total{device="eth0"} 0
# HELP node_network_receive_multicast_total Multicast packets received by the interface.
# TYPE node_network_receive_multicast_total counter
node_network_receive_multicast_total{device="eth0"} 2204
# HELP node_network_transmit_bytes_total Bytes sent by the interface.
# TYPE node_network_transmit_bytes_total counter
node_network_transmit_bytes_total{device="eth0"} 93826114
# HELP node_network_transmit_packets_total Packets sent by the interface.
# TYPE node_network_transmit_packets_total counter
node_network_transmit_packets_total{device="eth0"} 812399
# HELP node_network_transmit_errs_total Transmit errors of the interface.
# TYPE node_network_transmit_errs_total counter
node_network_transmit_errs_total{device="eth0"} 4
# HELP node_network_transmit_drop_total Packets to send the interface dropped.
# TYPE node_network_transmit_drop_total counter
node_network_transmit_drop_total{device="eth0"} 2
# HELP node_network_transmit_fifo_total Transmit FIFO buffer errors of the interface.
# TYPE node_network_transmit_fifo_total counter
node_network_transmit_fifo_total{device="eth0"} 5
# HELP node_network_transmit_colls_total Collisions the interface detected.
# TYPE node_network_transmit_colls_total counter
node_network_transmit_colls_total{device="eth0"} 0
# HELP node_network_transmit_carrier_total Carrier losses while the interface sent.
# TYPE node_network_transmit_carrier_total counter
node_network_transmit_carrier_total{device="eth0"} 0
# HELP node_network_transmit_compressed_total Compressed packets sent by the interface.
# TYPE node_network_transmit_compressed_total counter
node_network_transmit_compressed_total{device="eth0"} 0
# HELP node_filesystem_size_bytes Size of the filesystem in bytes.
# TYPE node_filesystem_size_bytes gauge
node_filesystem_size_bytes{device="/dev/vda",fstype="ext4",mountpoint="/"} 10737418240
# HELP node_filesystem_free_bytes Free bytes, the blocks reserved for root included.
# TYPE node_filesystem_free_bytes gauge
node_filesystem_free_bytes{device="/dev/vda",fstype="ext4",mountpoint="/"} 6442450944
# HELP node_filesystem_avail_bytes Bytes available to unprivileged users.
# TYPE node_filesystem_avail_bytes gauge
node_filesystem_avail_bytes{device="/dev/vda",fstype="ext4",mountpoint="/"} 5905580032
# HELP node_filesystem_files Inodes of the filesystem.
# TYPE node_filesystem_files gauge
node_filesystem_files{device="/dev/vda",fstype="ext4",mountpoint="/"} 655360
# HELP node_filesystem_files_free Free inodes of the filesystem.
# TYPE node_filesystem_files_free gauge
node_filesystem_files_free{device="/dev/vda",fstype="ext4",mountpoint="/"} 600000
# HELP node_filesystem_readonly 1 when the filesystem is mounted read-only.
# TYPE node_filesystem_readonly gauge
node_filesystem_readonly{device="/dev/vda",fstype="ext4",mountpoint="/"} 1
# HELP node_filesystem_device_error 1 when the filesystem could not be queried: statfs failed or timed out.
# TYPE node_filesystem_device_error gauge
node_filesystem_device_error{device="/dev/vda",fstype="ext4",mountpoint="/"} 0
# HELP node_context_switches_total Context switches since boot.
# TYPE node_context_switches_total counter
node_context_switches_total 1990473
# HELP node_forks_total Processes and threads created since boot.
# TYPE node_forks_total counter
node_forks_total 2915
# HELP node_intr_total Interrupts serviced since boot.
# TYPE node_intr_total counter
node_intr_total 1462898
# HELP node_procs_running Tasks running or ready to run.
# TYPE node_procs_running gauge
node_procs_running 3
# HELP node_procs_blocked Tasks blocked waiting for I/O.
# TYPE node_procs_blocked gauge
node_procs_blocked 1
# HELP node_load1 Load average over 1 minute.
# TYPE node_load1 gauge
node_load1 0.52
# HELP node_load5 Load average over 5 minutes.
# TYPE node_load5 gauge
node_load5 0.58
# HELP node_load15 Load average over 15 minutes.
# TYPE node_load15 gauge
node_load15 0.59
# HELP node_os_info The distribution, as os-release names it; the value is 1.
# TYPE node_os_info gauge
node_os_info{id="debian",version_id="12",name="Debian GNU/Linux"} 1
)exp");
}

// Names pass through two notations: the octal escapes of the mount table have to be decoded first,
// and the result then escaped again for label values. Skipping either step would change the
// expected lines.
TEST(MetricsFamilies, OddInterfaceNamesAndMountPointsAreEscaped) {
  TempTree tree;
  // The name holds a quote and a backslash, doubled here only for C++. The figures run from 1 to
  // 16, so the 1 expected for received bytes can come from the first column alone.
  tree.Write("proc/net/dev",
             "Inter-|   Receive |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
             "we\"ird\\x: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  // In mountinfo a space is written \040, a backslash \134 and a newline \012, while a quote
  // stands as it is. In the output the space is plain, the backslash becomes two, the newline
  // becomes a backslash and an n, and the quote gets a backslash before it. A newline left raw
  // would split the series over two lines.
  tree.Write("proc/1/mountinfo",
             "27 1 8:1 / /srv/my\\040disk rw - ext4 /dev/sda1 rw\n"
             "28 1 8:2 / /srv/back\\134slash rw - xfs /dev/sda2 rw\n"
             "29 1 8:4 / /srv/\"quoted\" rw - xfs /dev/sda4 rw\n"
             "30 1 8:3 / /srv/line\\012feed rw - ext4 /dev/sda3 rw\n");
  const std::string out = Scrape(SourcesBelow(tree.root(), {TenGiB(), {}}));
  // The newline at the end of each text pins the whole value: without it, the expected 1 would
  // also match 10 or 17.
  for (const char* line : {
           "node_network_receive_bytes_total{device=\"we\\\"ird\\\\x\"} 1\n",
           "node_filesystem_size_bytes{device=\"/dev/sda1\",fstype=\"ext4\",mountpoint=\"/srv/my "
           "disk\"} 10737418240\n",
           "node_filesystem_size_bytes{device=\"/dev/sda2\",fstype=\"xfs\",mountpoint=\"/srv/"
           "back\\\\slash\"} 10737418240\n",
           "node_filesystem_size_bytes{device=\"/dev/sda4\",fstype=\"xfs\",mountpoint=\"/srv/"
           "\\\"quoted\\\"\"} 10737418240\n",
           "node_filesystem_size_bytes{device=\"/dev/sda3\",fstype=\"ext4\",mountpoint=\"/srv/"
           "line\\nfeed\"} 10737418240\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
  }
}

TEST(MetricsFamilies, FailuresLeaveTheirFamiliesOut) {
  TempTree tree;
  // Both mounts are listed properly, so the mount table can be read and only the statfs results
  // fail.
  tree.Write("proc/1/mountinfo",
             "27 1 8:1 / /data rw - ext4 /dev/sda1 rw\n"
             "28 1 0:30 / /export/nfsd rw - nfsd nfsd rw\n");
  // No stat, meminfo, net/dev, loadavg or os-release below the roots; every statfs times out.
  std::string out =
      Scrape(SourcesBelow(tree.root(), {{}, Error::New("statfs /data: timed out after 2s")}));
  // These prefixes cannot match the success lines, where a collector appears by its bare name
  // inside a label. Even node_filesystem_readonly is left out, although the mount options are
  // known without statfs.
  for (const char* absent : {"node_cpu_", "node_memory_", "node_network_", "node_load1",
                             "node_procs_", "node_boot_time_seconds", "node_os_info",
                             "node_filesystem_size_bytes", "node_filesystem_readonly"}) {
    EXPECT_EQ(out.find(absent), std::string::npos) << absent;
  }
  // A failed statfs is reported per mount by node_filesystem_device_error, so the filesystem
  // collector itself still counts as successful. The collectors whose files are absent show 0. The
  // uname collector succeeds, so it does not depend on those files. For process_open_fds the text
  // ends after the space, because the number of open files varies from run to run.
  for (const char* present : {
           "node_filesystem_device_error{device=\"/dev/sda1\",fstype=\"ext4\",mountpoint=\"/"
           "data\"} "
           "1\n",
           "node_filesystem_device_error{device=\"nfsd\",fstype=\"nfsd\",mountpoint=\"/export/"
           "nfsd\"} 1\n",
           "node_scrape_collector_success{collector=\"cpu\"} 0\n",
           "node_scrape_collector_success{collector=\"meminfo\"} 0\n",
           "node_scrape_collector_success{collector=\"netdev\"} 0\n",
           "node_scrape_collector_success{collector=\"filesystem\"} 1\n",
           "node_scrape_collector_success{collector=\"stat\"} 0\n",
           "node_scrape_collector_success{collector=\"loadavg\"} 0\n",
           "node_scrape_collector_success{collector=\"diskstats\"} 0\n",
           "node_scrape_collector_success{collector=\"uname\"} 1\n",
           "process_open_fds ",
       }) {
    EXPECT_NE(out.find(present), std::string::npos) << present << "\nin\n" << out;
  }

  // Without a mount table: no filesystem family at all.
  TempTree empty;
  // The usage is a good one this time, so the lack of filesystem families can only come from the
  // absent mount table. Here the collector as a whole fails and shows 0, unlike the failed statfs
  // calls above, which left it at 1.
  out = Scrape(SourcesBelow(empty.root(), {TenGiB(), {}}));
  EXPECT_EQ(out.find("node_filesystem_"), std::string::npos);
  EXPECT_NE(out.find("node_scrape_collector_success{collector=\"filesystem\"} 0\n"),
            std::string::npos);
}

TEST(MetricsFamilies, ExcludedCollectorsAreNeitherRunNorShown) {
  const auto sources = SourcesBelow(FixturePath("exporter-small"), {TenGiB(), {}});
  // Both scrapes use the same sources, so a difference in which families appear comes from the
  // options alone.
  const std::string all = Scrape(sources);
  // The options are filled by position, the list of excluded collectors first. A new member placed
  // before it would change what these braces mean.
  const std::string fewer = Scrape(sources, {{"diskstats", "cpu"}, ""});
  for (const char* text :
       {"node_disk_", "node_cpu_seconds_total", "collector=\"diskstats\"", "collector=\"cpu\""}) {
    // Finding the text in the full scrape first proves that the fixture produces it and that it is
    // spelled correctly. Otherwise its absence from the smaller scrape would prove nothing. The
    // closing quote in collector="cpu" keeps it from matching cpufreq.
    EXPECT_NE(all.find(text), std::string::npos) << text;
    EXPECT_EQ(fewer.find(text), std::string::npos) << text;
  }
  // The collectors that were not excluded still run and deliver real values, so the exclusion does
  // not cut the scrape short.
  EXPECT_NE(fewer.find("node_scrape_collector_success{collector=\"stat\"} 1\n"), std::string::npos);
  EXPECT_NE(fewer.find("node_context_switches_total 1990473\n"), std::string::npos);
}

TEST(MetricsFamilies, PartitionsOfSizeZeroAreLeftOutAsInTheStatusDocument) {
  TempTree tree;
  // Three mounts of different kinds, of which only the root will be given a size.
  tree.Write("proc/1/mountinfo",
             "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
             "30 27 0:40 / /dev/mqueue rw - mqueue mqueue rw\n"
             "31 27 0:41 / /run rw - tmpfs tmpfs rw\n");
  // Unlike SourcesBelow, this answers by path, while still returning one result per path in the
  // order asked.
  stat::Sources sources{RootsBelow(tree.root()), [](const std::vector<std::string>& paths) {
                          std::vector<Result<UsageStat>> out;
                          for (const std::string& p : paths) {
                            UsageStat u = TenGiB();
                            // This covers /run as well as mqueue. Its type is not what drops the
                            // tmpfs: another test expects a tmpfs with a size to be exported. Each
                            // call still succeeds, so a size of zero is told apart from an error.
                            if (p != "/") u = UsageStat{};  // mqueue has no size
                            out.push_back({u, {}});
                          }
                          return out;
                        }};
  // Asks for the list of filesystems itself, before any text is written, so the filter is tested
  // apart from the formatting.
  auto filesystems = stat::MetricsFilesystems(sources);
  ASSERT_FALSE(filesystems.err);
  // Has to stop the test when it fails, because the next line reads element 0, which an empty list
  // does not have.
  ASSERT_EQ(filesystems.value.size(), 1u);
  EXPECT_EQ(filesystems.value[0].mount.mountpoint, "/");
}

// The README's table of families names the collectors of node_scrape_collector_success: exactly
// those written.
TEST(MetricsFamilies, TheReadmeNamesTheCollectorsWritten) {
  // The README is found relative to the fixtures directory, two levels up, so moving either one
  // breaks this path.
  const std::string readme =
      testing::ReadWholeFile(std::string(ORBISK_FIXTURES_DIR) + "/../../README.md");
  const std::size_t section = readme.find("\n### What is exported\n");
  ASSERT_NE(section, std::string::npos) << "no section \"What is exported\" in the README";
  // The search starts one past the section's own heading, or it would find that heading again.
  // When no further heading follows, the result is npos, and the loop below then runs to the end
  // of the text.
  const std::size_t section_end = readme.find("\n### ", section + 1);
  // The first cell of each row of the section's table: "| `cpu` | ...".
  std::vector<std::string> documented;
  // Only rows whose first cell opens with a backtick match, so rows without one are passed over. A
  // search that finds nothing returns npos, which is never below section_end, and so ends the loop
  // in either case. Going on from at + 1 keeps the newline that ends this row, which is where the
  // match for the next row begins.
  for (std::size_t at = readme.find("\n| `", section); at < section_end;
       at = readme.find("\n| `", at + 1)) {
    // Skips the four characters of the match: newline, bar, space and backtick. For the cpu row
    // matched at 50, the name starts at 54 and the closing backtick is at 57, so 57 - 54 = 3
    // characters are taken.
    const std::size_t name = at + 4;
    documented.push_back(readme.substr(name, readme.find('`', name) - name));
  }
  std::vector<std::string> written;
  for (const Collector& c : Collectors()) written.emplace_back(c.name);
  // Vectors are equal only with the same names in the same order, so a new collector needs its
  // README row at the matching place, and a row given twice fails as well.
  EXPECT_EQ(documented, written);
}

TEST(MetricsFamilies, ScrapeDuration) {
  std::string out;
  // The argument is in seconds, so 1.25 ms is passed as 0.00125, and it has to come out in plain
  // decimals, not rounded or in exponent form. The function appends to the string itself, without
  // a TextWriter from the caller.
  AppendScrapeDuration(out, 0.00125);
  EXPECT_EQ(out,
            "# HELP orbisk_scrape_duration_seconds How long the agent took to sample the machine "
            "and write this answer.\n"
            "# TYPE orbisk_scrape_duration_seconds gauge\n"
            "orbisk_scrape_duration_seconds 0.00125\n");
}

}  // namespace
}  // namespace orbisk::stat::metrics
