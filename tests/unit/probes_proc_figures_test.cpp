// The parsers of the kernel's figure files behind /metrics: diskstats, pressure, file-nr,
// /proc/stat's counters, meminfo and vmstat lines, and the network stack's files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probes/disk/diskstats.hpp"
#include "probes/host/stat_counters.hpp"
#include "probes/kernel/kernel.hpp"
#include "probes/mem/fields.hpp"
#include "probes/net/net_class.hpp"
#include "probes/net/net_stats.hpp"
#include "probes/sensors/thermal.hpp"
#include "support/host_roots.hpp"
#include "support/scoped_env.hpp"

namespace orbisk::probes {
namespace {

using orbisk::testing::FixturePath;
using orbisk::testing::RootsBelow;

TEST(Diskstats, KernelVariantsAndBadLines) {
  const std::string text =
      // 5.5+: 17 figures, flushes included.
      "   8       0 sda 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"
      // 4.18+: 15 figures, discards but no flushes.
      " 259       0 nvme0n1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"
      // Older kernels: 11 figures.
      " 253       0 dm-0 1 2 3 4 5 6 7 8 9 10 11\n"
      // Truncated, garbled, or a 2.6 partition line of 4 figures: skipped.
      "   8       1 sda1\n"
      "   8       2 sda2 1 2 x 4 5 6 7 8 9 10 11\n"
      "   8       3 sda3 1 2 3 4\n"
      "garbage\n"
      // Figures beyond the 17 known are ignored.
      "   8      16 sdb 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n"
      // Unterminated last line: left out.
      "   8      32 sdc 1 2 3 4 5 6 7 8 9 10 11";
  std::vector<disk::DiskstatsRow> rows;
  disk::ParseDiskstats(text, rows);
  // Of the nine lines four are left: sda, nvme0n1, dm-0 and sdb. Asserted, because the rows are
  // indexed below.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "sda");
  EXPECT_EQ(rows[0].count, 17u);
  // The figures in the text count up from 1, so a value equals its place on the line and shows
  // whether the constant points to the right column. Flush time is the 17th.
  EXPECT_EQ(rows[0].stats[disk::kFlushMs], 17u);
  EXPECT_EQ(rows[1].name, "nvme0n1");
  EXPECT_EQ(rows[1].major, 259u);
  EXPECT_EQ(rows[1].count, 15u);
  // The row has 11 figures, and count tells the reader how far stats is filled. Beyond it, a
  // missing figure can be told from a real zero.
  EXPECT_EQ(rows[2].name, "dm-0");
  EXPECT_EQ(rows[2].count, 11u);
  EXPECT_EQ(rows[2].stats[disk::kWeightedIoMs], 11u);
  EXPECT_EQ(rows[3].name, "sdb");
  EXPECT_EQ(rows[3].minor, 16u);
  // The line has 19 figures, but count stops at the 17 that are known.
  EXPECT_EQ(rows[3].count, 17u);
}

TEST(Diskstats, DefaultExclusion) {
  // The names are matched whole: a ram, loop or fd device needs its number, and a partition needs
  // one after a single disk letter or after nvme0n1p. So loop, ramx and sdaa1 are not excluded,
  // and neither are partitions of mmcblk devices.
  const struct {
    const char* name;
    bool excluded;
  } cases[] = {
      {"ram0", true},      {"loop12", true},   {"fd0", true},        {"sda1", true},
      {"hdb2", true},      {"vda15", true},    {"xvda1", true},      {"nvme0n1p2", true},
      {"sda", false},      {"nvme0n1", false}, {"dm-0", false},      {"md127", false},
      {"loop", false},     {"sdaa1", false},   {"mmcblk0p1", false}, {"zram0", false},
      {"nvme0n1p", false}, {"ramx", false},    {"sr0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disk::IsDefaultExcludedDisk(c.name), c.excluded) << c.name;
  }
}

TEST(Pressure, SomeAndFullLines) {
  auto both = kernel::ParsePressure(
      "some avg10=0.00 avg60=0.01 avg300=0.00 total=5208773\n"
      "full avg10=0.00 avg60=0.01 avg300=0.00 total=4954046\n");
  ASSERT_FALSE(both.err) << both.err.message();
  // Only the running total is checked, not the averages. The kernel counts it in microseconds.
  EXPECT_EQ(both.value.some_us, 5208773u);
  ASSERT_TRUE(both.value.full_us.has_value());
  EXPECT_EQ(*both.value.full_us, 4954046u);
  // Kernels before 5.13 have no full line for cpu.
  auto some = kernel::ParsePressure("some avg10=1.00 avg60=2.00 avg300=3.00 total=42\n");
  ASSERT_FALSE(some.err);
  EXPECT_FALSE(some.value.full_us.has_value());
  // The some line is required and its total must be a number. A full line alone is an error,
  // although some alone is fine.
  for (const char* bad : {"", "full avg10=0 total=1\n", "some avg10=0 total=x\n", "some\n"}) {
    EXPECT_TRUE(kernel::ParsePressure(bad).err) << bad;
  }
  // A kernel without PSI: no file.
  EXPECT_TRUE(kernel::ReadPressure(RootsBelow(FixturePath("metrics-small")), "cpu").err);
  auto read = kernel::ReadPressure(RootsBelow(FixturePath("exporter-small")), "io");
  ASSERT_FALSE(read.err) << read.err.message();
  EXPECT_EQ(read.value.some_us, 9876543u);
}

TEST(FileNr, ThreeFigures) {
  auto ok = kernel::ParseFileNr("1012\t0\t9223372036854775807\n");
  ASSERT_FALSE(ok.err);
  EXPECT_EQ(ok.value.allocated, 1012u);
  // The largest signed 64-bit number, which the kernel may report as the limit, has to come
  // through unchanged.
  EXPECT_EQ(ok.value.maximum, 9223372036854775807u);
  // Exactly three numbers are accepted: two, four or a word in place of one are errors.
  for (const char* bad : {"", "1 2\n", "1 2 3 4\n", "a 0 5\n"}) {
    EXPECT_TRUE(kernel::ParseFileNr(bad).err) << bad;
  }
  // Blanks before the number are allowed, a minus sign is not.
  EXPECT_FALSE(kernel::ParseSingleNumber(" 4096\n").err);
  EXPECT_TRUE(kernel::ParseSingleNumber("-1\n").err);
}

TEST(StatCounters, TheMachineWideLines) {
  auto ok = host::ParseStatCounters(
      "cpu  1 2 3 4\ncpu0 1 2 3 4\nintr 1462898 44 9 0\nctxt 1990473\nbtime 1700000000\n"
      "processes 2915\nprocs_running 3\nprocs_blocked 1\nsoftirq 1 2 3\n");
  ASSERT_FALSE(ok.err) << ok.err.message();
  // Only the first figure of the intr line is taken, which is the sum over all interrupts. The
  // figures after it belong to single ones.
  EXPECT_EQ(ok.value.intr, 1462898u);
  EXPECT_EQ(ok.value.ctxt, 1990473u);
  EXPECT_EQ(ok.value.btime, 1700000000u);
  EXPECT_EQ(ok.value.processes, 2915u);
  EXPECT_EQ(ok.value.procs_running, 3u);
  EXPECT_EQ(ok.value.procs_blocked, 1u);
  // All six lines are needed. If one is absent the call fails and names it, rather than reporting
  // a zero that would look like a real count.
  auto missing = host::ParseStatCounters("intr 1\nctxt 2\nbtime 3\nprocesses 4\nprocs_running 5\n");
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err.message(), "stat: no procs_blocked line");
  EXPECT_TRUE(host::ParseStatCounters(
                  "intr x\nctxt 2\nbtime 3\nprocesses 4\nprocs_running 5\nprocs_blocked 6\n")
                  .err);
}

TEST(MeminfoLines, NamesUnitsAndOddLines) {
  std::vector<mem::MeminfoLine> lines;
  mem::ParseMeminfoLines(
      "MemTotal:        4028876 kB\nActive(anon):      698884 kB\nHugePages_Total:       0\n"
      "Broken line\nBad:  x kB\nOdd:  5 MB\nTwo words: 5 kB\nDirectMap4k:      108404 kB\n",
      lines);
  // Eight lines, four kept. Dropped are the line without a colon, the one whose value is no
  // number, the one in MB, and the one with a blank in its name.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].name, "Active(anon)");
  EXPECT_EQ(lines[1].value, 698884u);
  EXPECT_TRUE(lines[1].in_kb);
  EXPECT_EQ(lines[2].name, "HugePages_Total");
  // Huge pages are counted, not measured, so the line has no unit and its value must not be
  // scaled.
  EXPECT_FALSE(lines[2].in_kb);
  EXPECT_EQ(lines[3].name, "DirectMap4k");
}

TEST(VmstatLines, NameAndValue) {
  std::vector<mem::VmstatLine> lines;
  mem::ParseVmstatLines("pgfault 123\noom_kill 0\nnr_foo -3\nbad\nbad x\nthree 1 2\n", lines);
  // A line must be one name and one number, so "three 1 2" is dropped like the two bad ones.
  // Negative values are kept.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "pgfault");
  EXPECT_EQ(lines[2].value, -3);
}

TEST(Netstat, PairsOfLines) {
  std::vector<net::ProtocolField> fields;
  net::ParseNetstat(
      "Tcp: RtoAlgorithm MaxConn CurrEstab\nTcp: 1 -1 7\n"
      "Udp: InDatagrams NoPorts\nUdp: 5\n"  // counts differ: dropped
      "IpExt: InOctets\nIcmp: 9\n"          // groups differ: dropped
      "TcpExt: ListenDrops\nTcpExt: 3\n",
      fields);
  // Three fields from Tcp and one from TcpExt. A pair that does not fit together is dropped whole,
  // since its names could be matched to the wrong values.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[1].group, "Tcp");
  EXPECT_EQ(fields[1].name, "MaxConn");
  // The kernel writes -1 for no fixed limit on connections, so values have to be signed.
  EXPECT_EQ(fields[1].value, -1);
  EXPECT_EQ(fields[3].group, "TcpExt");
  EXPECT_EQ(fields[3].value, 3);
}

TEST(Snmp6, GroupUpToTheSix) {
  std::vector<net::ProtocolField> fields;
  net::ParseSnmp6("Ip6InReceives 1\nIcmp6InMsgs    5\nUdpLite6InErrors 10\nNoSix 1\n6x 2\nIp6 3\n",
                  fields);
  // The name is split after its 6, so UdpLite6InErrors becomes UdpLite6 and InErrors. Lines
  // without a 6, with nothing before it or with nothing after it are left out.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].group, "Ip6");
  EXPECT_EQ(fields[0].name, "InReceives");
  EXPECT_EQ(fields[2].group, "UdpLite6");
  EXPECT_EQ(fields[2].name, "InErrors");
}

TEST(Sockstat, WithAndWithoutFrag) {
  std::vector<net::ProtocolField> fields;
  net::ParseSockstat(
      "sockets: used 15\nTCP: inuse 2 orphan 0 tw 4 alloc 8 mem 1\nUDP: inuse 0 mem x\n", fields);
  // One field from sockets, five from TCP and one from UDP make seven. A bad value costs only its
  // own pair, not the line.
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(fields[0].group, "sockets");
  EXPECT_EQ(fields[0].name, "used");
  EXPECT_EQ(fields[5].name, "mem");
  EXPECT_EQ(fields[6].group, "UDP");  // the bad mem value is left out
}

TEST(Softnet, RowsInOrder) {
  auto rows = net::ParseSoftnet(
      "0000a1b2 00000003 00000011 00000000\n00003c4d 00000000 00000002 00000000 00000001\n");
  ASSERT_FALSE(rows.err);
  ASSERT_EQ(rows.value.size(), 2u);
  // The figures are hexadecimal without a prefix. Read as decimal, 00000011 would give 11 and not
  // the 17 expected on the next line.
  EXPECT_EQ(rows.value[0].processed, 0xa1b2u);
  EXPECT_EQ(rows.value[0].time_squeezed, 0x11u);
  // One bad figure fails the whole file, because leaving out a row would move the later ones to
  // other places.
  EXPECT_TRUE(net::ParseSoftnet("0000a1b2 zz 00000011\n").err);
}

TEST(Conntrack, SumsTheProcessorsByHeader) {
  auto stat = net::ParseConntrackStat(
      "entries  clashres found new invalid ignore delete chainlength insert insert_failed drop "
      "early_drop icmp_error  expect_new expect_create expect_delete search_restart\n"
      "0000007b  00000000 00000001 00000000 00000005 00000064 00000000 00000000 00000002 00000000 "
      "00000003 00000000 00000000  00000000 00000000 00000000 00000007\n"
      "0000007b  00000000 00000002 00000000 00000006 00000010 00000000 00000000 00000004 00000001 "
      "00000000 00000000 00000000  00000000 00000000 00000000 00000001\n");
  ASSERT_FALSE(stat.err) << stat.err.message();
  // Each line after the header is one processor, and the figures are hexadecimal: found is 1 + 2 =
  // 3, ignore is 0x64 + 0x10 = 0x74 and search_restart is 7 + 1 = 8.
  EXPECT_EQ(stat.value.found, 3u);
  EXPECT_EQ(stat.value.ignore, 0x74u);
  EXPECT_EQ(stat.value.search_restart, 8u);
  EXPECT_TRUE(net::ParseConntrackStat("entries found\n1 2\n").err);  // columns missing
  EXPECT_TRUE(net::ParseConntrackStat("").err);
}

TEST(Arp, EntriesPerDevice) {
  auto entries = net::ParseArp(
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.1      0x1         0x2         52:54:00:12:34:56     *        eth0\n"
      "192.168.1.7      0x1         0x2         52:54:00:12:34:57     *        eth0\n"
      "short line\n"
      "10.0.0.1         0x1         0x2         52:54:00:ab:cd:ef     *        wlan0\n");
  // The entries are counted by the device in the last column. The header and the short line must
  // not turn into devices of their own.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("eth0"), 2u);
  EXPECT_EQ(entries.at("wlan0"), 1u);
}

TEST(UdpQueues, SumsTheQueues) {
  auto q = net::ParseUdpQueues(
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt\n"
      "  108: 00000000:0044 00000000:0000 07 00000000:00000200 00:00000000 00000000\n"
      "  500: 3500007F:0035 00000000:0000 07 00000100:00000000 00:00000000 00000000\n");
  ASSERT_FALSE(q.err);
  // The queues share one column as tx:rx in hexadecimal. Here the second socket supplies all of tx
  // and the first all of rx, so a swap of the two would show.
  EXPECT_EQ(q.value.tx, 0x100u);
  EXPECT_EQ(q.value.rx, 0x200u);
  EXPECT_TRUE(net::ParseUdpQueues("header\n  1: a b 07 nothex\n").err);
}

TEST(NetDevRows, AllSixteenCounters) {
  std::vector<net::NetDevRow> rows;
  net::ParseNetDevRows(
      "h1\nh2\n  eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n eth0:1:1 2 3 4 5 6 7 8 9 10 11 12 "
      "13 14 15 16\nshort: 1 2 3\nlong: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n",
      rows);
  // The two header lines are passed over, and a row needs exactly 16 figures. One with 17 is
  // dropped too, whereas diskstats ignores the surplus.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].counters[15], 16u);
  // An alias has a colon in its own name, so the name ends at the last colon. The first figure may
  // follow it without a blank.
  EXPECT_EQ(rows[1].name, "eth0:1");
}

}  // namespace
}  // namespace orbisk::probes

namespace orbisk::probes {
namespace {

TEST(NetClass, NumbersOfTheAttributeFiles) {
  // Decimal and 0x numbers are read, and an empty file counts as 0. Anything left over after the
  // number, even one blank, gives no value.
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"1500", 1500},       {"0x1003", 0x1003},    {"-1", -1}, {"", 0}, {"up", std::nullopt},
      {"0x", std::nullopt}, {"12 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(net::ParseNetClassNumber(c.text), c.value) << c.text;
}

TEST(NetClass, ReadsEveryInterfaceOfTheFixture) {
  auto links = net::ReadNetClass(RootsBelow(FixturePath("exporter-small")));
  ASSERT_FALSE(links.err) << links.err.message();
  // The interfaces are expected in the order of their names: eth0, lo, wlan0. The indexes below
  // rely on it.
  ASSERT_EQ(links.value.size(), 3u);
  const auto& eth0 = links.value[0];
  EXPECT_EQ(eth0.name, "eth0");
  EXPECT_EQ(eth0.numbers[net::kFlags], 0x1003);
  EXPECT_EQ(eth0.numbers[net::kSpeed], 1000);
  EXPECT_EQ(eth0.ifalias, "uplink \"A\"");
  EXPECT_EQ(eth0.operstate, "up");
  EXPECT_EQ(links.value[1].name, "lo");
  const auto& wlan0 = links.value[2];
  EXPECT_FALSE(wlan0.numbers[net::kSpeed].has_value());  // no speed file: left out
  EXPECT_EQ(wlan0.duplex, "");
  // Here a missing folder is an error, while the thermal reader below just returns empty lists.
  EXPECT_TRUE(net::ReadNetClass(RootsBelow(FixturePath("metrics-small"))).err);
}

}  // namespace
}  // namespace orbisk::probes

namespace orbisk::probes {
namespace {

TEST(Thermal, ZonesAndCoolingDevicesOfTheFixture) {
  const auto t = sensors::ReadThermal(RootsBelow(FixturePath("exporter-small")));
  ASSERT_EQ(t.zones.size(), 2u);
  EXPECT_EQ(t.zones[0].zone, "0");
  EXPECT_EQ(t.zones[0].type, "acpitz");
  // Temperatures stay in thousandths of a degree as the kernel gives them: 27800 is 27.8 degrees
  // Celsius.
  EXPECT_EQ(t.zones[0].millicelsius, 27800);
  ASSERT_EQ(t.cooling.size(), 1u);
  EXPECT_EQ(t.cooling[0].type, "Processor");
  EXPECT_EQ(t.cooling[0].max_state, 3);
  // A virtual machine without the folder has neither.
  const auto none = sensors::ReadThermal(RootsBelow(FixturePath("metrics-small")));
  EXPECT_TRUE(none.zones.empty() && none.cooling.empty());
}

}  // namespace
}  // namespace orbisk::probes
