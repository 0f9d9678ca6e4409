/*
 * Checks how the per-interface traffic table is read into records and how those are added up into
 * a single record named "all". A flag selects the form: true gives one record per interface in
 * file order, false gives the sum. Two helpers flatten the records into lists of names and of
 * counters, so that a test can compare whole results at once. The tables come from a fixture tree
 * or from temporary files made of the standard header plus the lines of the case.
 */
#include "probes/net/detail.hpp"
#include "probes/net/net.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_roots.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::net {
namespace {

using orbisk::testing::FixturePath;
using orbisk::testing::ScopedEnv;
using orbisk::testing::TempTree;
using Names = std::vector<std::string>;

// These two lines come before the interfaces and yield no records. Their columns explain the
// expected values below: eight receive columns come first, so the transmit bytes are column 9.
const std::string kHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

Names NamesOf(const std::vector<IOCountersStat>& list) {
  Names names;
  for (const IOCountersStat& s : list) names.push_back(s.Name);
  return names;
}

// The ten counters in member order: BytesSent BytesRecv PacketsSent PacketsRecv Errin Errout
// Dropin Dropout Fifoin Fifoout.
using Counters = std::vector<std::uint64_t>;
Counters CountersOf(const IOCountersStat& s) {
  return {s.BytesSent, s.BytesRecv, s.PacketsSent, s.PacketsRecv, s.Errin,
          s.Errout,    s.Dropin,    s.Dropout,     s.Fifoin,      s.Fifoout};
}

TEST(IOCounters, ReadsTheFixtureTree) {
  const auto roots = orbisk::testing::ProcAt(FixturePath("basic") + "/proc");
  auto r = detail::readIOCounters(roots, true);
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(NamesOf(r.value), (Names{"lo", "eth0", "docker0"}));
  EXPECT_EQ(CountersOf(r.value[0]), (Counters{983422, 983422, 8312, 8312, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CountersOf(r.value[1]),
            (Counters{93826114, 1287650123, 812399, 2073418, 3, 0, 17, 2, 1, 0}));

  // The sum covers the three interfaces, but not the fifo counters: eth0 has a 1 there and the
  // total still shows 0.
  auto all = detail::readIOCounters(roots, false);
  ASSERT_FALSE(all.err);
  ASSERT_EQ(all.value.size(), 1u);
  EXPECT_EQ(all.value[0].Name, "all");
  EXPECT_EQ(CountersOf(all.value[0]),
            (Counters{983422 + 93826114 + 2097152, 983422 + 1287650123 + 104857,
                      8312 + 812399 + 1830, 8312 + 2073418 + 1201, 3, 0, 17, 2, 0, 0}));
}

TEST(IOCountersByFile, InterfaceLines) {
  struct Case {
    std::string name;
    std::string body;  // the lines after the two header lines
    Names want_names;
    Counters want_first;
  };
  // The columns are mostly filled with their own numbers, so an expected value names its source:
  // bytes sent and received are columns 9 and 1, packets 10 and 2, errors 3 and 11, drops 4 and
  // 12, fifo 5 and 13. Nothing beyond column 13 is used, which is why 13 counters suffice and 12
  // do not. The name ends at the last colon, so "eth0:1:" keeps its first one.
  const Case cases[] = {
      {"alias keeps its colon",
       "eth0:1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n",
       {"eth0:1"},
       {9, 1, 10, 2, 3, 11, 4, 12, 5, 13}},
      {"first counter right after the colon",
       "  eth0:1287650123 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n",
       {"eth0"},
       {9, 1287650123, 10, 2, 3, 11, 4, 12, 5, 13}},
      {"exactly 13 counters",
       "wlan0: 1 2 3 4 5 6 7 8 9 10 11 12 13\n",
       {"wlan0"},
       {9, 1, 10, 2, 3, 11, 4, 12, 5, 13}},
      {"skipped: no colon, empty name, too few counters",
       "garbage line without colon\n   : 1 2 3 4 5 6 7 8 9 10 11 12 13\n"
       "short: 1 2 3 4 5 6 7 8 9 10 11 12\n"
       "tun0: 18446744073709551615 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n",
       {"tun0"},
       {9, 18446744073709551615u, 10, 2, 3, 11, 4, 12, 5, 13}},
      {"unused columns are not parsed",
       "veth: 1 2 3 4 5 x x x 9 10 11 12 13 x x x\n",
       {"veth"},
       {9, 1, 10, 2, 3, 11, 4, 12, 5, 13}},
      {"header only", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    auto r = IOCountersByFile(true, tree.Write("dev", kHeader + c.body));
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(NamesOf(r.value), c.want_names);
    // The row with only a header has no first record to look at.
    if (!r.value.empty()) {
      EXPECT_EQ(CountersOf(r.value[0]), c.want_first);
    }
  }
}

TEST(IOCountersByFile, FewerThanTwoHeaderLines) {
  // An empty file, and one that ends after the first header line. Neither is an error, and the
  // summed form still returns its one record.
  for (const std::string& bytes : {std::string(), kHeader.substr(0, kHeader.find('\n') + 1)}) {
    SCOPED_TRACE(bytes);
    TempTree tree;
    const std::string file = tree.Write("dev", bytes);
    auto per = IOCountersByFile(true, file);
    EXPECT_FALSE(per.err);
    EXPECT_TRUE(per.value.empty());
    auto all = IOCountersByFile(false, file);
    EXPECT_FALSE(all.err);
    ASSERT_EQ(all.value.size(), 1u);
    EXPECT_EQ(all.value[0].Name, "all");
    // The parentheses matter: they build ten zeros, while braces would build a list of the two
    // numbers 10 and 0.
    EXPECT_EQ(CountersOf(all.value[0]), Counters(10, 0));
  }
}

TEST(IOCountersByFile, BadCounterFailsWithTheRecordsBeforeIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"-1", "parsing \"-1\": invalid syntax"},
      {"+5", "parsing \"+5\": invalid syntax"},
      {"abc", "parsing \"abc\": invalid syntax"},
      {"18446744073709551616", "parsing \"18446744073709551616\": value out of range"},
  };
  for (const auto& [bad, want] : cases) {
    SCOPED_TRACE(bad);
    TempTree tree;
    // The bad value stands in column 11, the transmit errors of the second interface, so there is
    // one good line before it and one after it.
    const std::string file =
        tree.Write("dev", kHeader + "lo: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n" +
                              "eth0: 1 2 3 4 5 6 7 8 9 10 " + bad + " 12 13 14 15 16\n" +
                              "eth1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
    // On failure both forms return the same list: "lo" under its own name, and no "all" record
    // even when the sum was asked for.
    for (bool per : {true, false}) {
      auto r = IOCountersByFile(per, file);
      EXPECT_EQ(r.err.message(), want);
      EXPECT_EQ(NamesOf(r.value), Names{"lo"});
    }
  }
}

TEST(IOCountersByFile, UnreadableFile) {
  TempTree tree;
  const std::string missing = tree.path("dev");
  auto r = IOCountersByFile(true, missing);
  EXPECT_EQ(r.err.message(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(r.value.empty());

  // The public form takes no path. It finds the table through this variable, and the message shows
  // which path it built from it.
  ScopedEnv env("HOST_PROC", tree.root());
  auto through_root = IOCounters(true);
  EXPECT_EQ(through_root.err.message(),
            "open " + tree.root() + "/net/dev: no such file or directory");
}

TEST(GetIOCountersAll, SumsAllButFifo) {
  // The values follow the member order, name first. The last two are the fifo counters, 5 and 9
  // here, which must not reach the sum.
  IOCountersStat a{"eth0", 1, 2, 3, 4, 5, 6, 7, 8, 5, 9};
  IOCountersStat b{"eth1", 10, 20, 30, 40, 50, 60, 70, 80, 5, 90};
  auto r = detail::getIOCountersAll({a, b});
  EXPECT_FALSE(r.err);
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0].Name, "all");
  EXPECT_EQ(CountersOf(r.value[0]), (Counters{11, 22, 33, 44, 55, 66, 77, 88, 0, 0}));

  // 2^64 - 1 plus 2 leaves 1 after the wrap. The members that are not listed start at zero.
  IOCountersStat big{"big", UINT64_MAX, UINT64_MAX};
  IOCountersStat two{"two", 2, 2};
  auto wrapped = detail::getIOCountersAll({big, two});
  EXPECT_EQ(wrapped.value[0].BytesSent, 1u);  // unsigned sums wrap
  EXPECT_EQ(wrapped.value[0].BytesRecv, 1u);

  // Summing nothing still gives one record, with every counter at zero.
  auto none = detail::getIOCountersAll({});
  ASSERT_EQ(none.value.size(), 1u);
  EXPECT_EQ(CountersOf(none.value[0]), Counters(10, 0));
}

}  // namespace
}  // namespace orbisk::probes::net
