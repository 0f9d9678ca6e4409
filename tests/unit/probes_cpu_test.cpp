/*
 * Checks how the counter lines of a stat file become CPU times in seconds. parseStatLine turns one
 * line into a TimesStat, dividing ticks by tickRate, and readTimes chooses which lines of the file
 * to use: the aggregate or the single CPUs. The tests hand readTimes a root made by ProcAt, over
 * either a stored fixture or a TempTree written for the case. Lines that do not parse leave gaps
 * in the result, not errors, so the names returned are what shows the selection.
 */
#include "probes/cpu/cpu.hpp"
#include "probes/cpu/detail.hpp"

#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_roots.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::cpu {
namespace {

using orbisk::testing::FixturePath;
using orbisk::testing::TempTree;
using Names = std::vector<std::string>;

// Counters in the order of the file: user nice system idle iowait irq softirq steal guest
// guest_nice, in ticks.
using Ticks = std::array<double, 10>;

// Expected values stay in raw ticks and are divided by the same rate as the code under test, so
// the tables hold on systems with another tick rate. A wrong rate would cancel out here; the
// TickRate test is what catches it.
void ExpectTimes(const TimesStat& t, const Ticks& ticks) {
  const double hz = detail::tickRate();
  EXPECT_DOUBLE_EQ(t.User, ticks[0] / hz);
  EXPECT_DOUBLE_EQ(t.Nice, ticks[1] / hz);
  EXPECT_DOUBLE_EQ(t.System, ticks[2] / hz);
  EXPECT_DOUBLE_EQ(t.Idle, ticks[3] / hz);
  EXPECT_DOUBLE_EQ(t.Iowait, ticks[4] / hz);
  EXPECT_DOUBLE_EQ(t.Irq, ticks[5] / hz);
  EXPECT_DOUBLE_EQ(t.Softirq, ticks[6] / hz);
  EXPECT_DOUBLE_EQ(t.Steal, ticks[7] / hz);
  EXPECT_DOUBLE_EQ(t.Guest, ticks[8] / hz);
  EXPECT_DOUBLE_EQ(t.GuestNice, ticks[9] / hz);
}

// Keeps the order of the list, so comparing names checks selection and order at once, and makes
// sure the entries exist before a test indexes them.
Names NamesOf(const std::vector<TimesStat>& list) {
  Names names;
  for (const TimesStat& t : list) names.push_back(t.CPU);
  return names;
}

TEST(TickRate, IsTheSystemsClockTickRate) {
  EXPECT_EQ(detail::tickRate(), static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

TEST(ParseStatLine, ParsesCounterLines) {
  struct Case {
    std::string line;
    std::string want_name;
    Ticks want;
  };
  // Seven counters are required; the eighth to tenth default to 0, and whatever follows the tenth
  // is ignored, even "junk". The bare name "cpu" becomes "cpu-total". Other names just need to
  // begin with "cpu", which is why "cpufreq" passes.
  const Case cases[] = {
      {"cpu  4705 356 584 3699176 23060 0 277 0 0 0",
       "cpu-total",
       {4705, 356, 584, 3699176, 23060, 0, 277, 0, 0, 0}},
      {"cpu0 12345 1 2 3 4 5 6", "cpu0", {12345, 1, 2, 3, 4, 5, 6, 0, 0, 0}},
      {"cpu1 1 2 3 4 5 6 7 8", "cpu1", {1, 2, 3, 4, 5, 6, 7, 8, 0, 0}},
      {"cpu2 1 2 3 4 5 6 7 8 9", "cpu2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
      {"cpu3 1 2 3 4 5 6 7 8 9 10", "cpu3", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"cpu4 1 2 3 4 5 6 7 8 9 10 11 junk", "cpu4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"\tcpu15\t1  2 3 4 5 6 7 \r", "cpu15", {1, 2, 3, 4, 5, 6, 7, 0, 0, 0}},
      {"cpu 1.5 0 0 0 0 0 0", "cpu-total", {1.5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"cpufreq 1 2 3 4 5 6 7", "cpufreq", {1, 2, 3, 4, 5, 6, 7, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto t = detail::parseStatLine(c.line);
    ASSERT_FALSE(t.err) << t.err.message();
    EXPECT_EQ(t.value.CPU, c.want_name);
    ExpectTimes(t.value, c.want);
  }
  // Compares with a literal instead of a computed quotient: 12345 ticks at 100 per second are
  // 123.45 seconds. At another rate the literal would not hold.
  if (detail::tickRate() == 100) {
    EXPECT_DOUBLE_EQ(detail::parseStatLine("cpu0 12345 1 2 3 4 5 6").value.User, 123.45);
  }
}

TEST(ParseStatLine, RejectsOtherLines) {
  // The messages show the order of the checks. "intr" with four numbers fails on its name, while
  // "cpu0" with four fails on the count. An optional counter that is present must still parse: a
  // "-" in tenth place rejects the whole line.
  const std::pair<std::string, std::string> cases[] = {
      {"", "stat does not contain cpu info"},
      {" \t ", "stat does not contain cpu info"},
      {"intr 1462898 44 9 0", "not contain cpu"},
      {"CPU0 1 2 3 4 5 6 7", "not contain cpu"},
      {"cpu0 1 2 3 4", "stat does not contain cpu info"},  // older kernels: four counters
      {"cpu0 1 2 3 4 5 6", "stat does not contain cpu info"},
      {"cpu0 1 x 3 4 5 6 7", "parsing \"x\": invalid syntax"},
      {"cpu0 1 2 3 4 5 6 7 8 9 -", "parsing \"-\": invalid syntax"},
      {"cpu0 1 nan 3 4 5 6 7", "parsing \"nan\": invalid syntax"},
      {"cpu0 1 2 3 inf 5 6 7", "parsing \"inf\": invalid syntax"},
      {"cpu0 1 2 3 4 5 6 7 -inf", "parsing \"-inf\": invalid syntax"},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    auto t = detail::parseStatLine(line);
    EXPECT_EQ(t.err.message(), want);
  }
}

// The eight counters from User to Steal add up to 8; with both guest values it would be 18. Linux
// already includes guest time in user and nice, so adding it would count it twice.
TEST(TimesStat, TotalLeavesGuestOut) {
  TimesStat t{"cpu0", 1, 1, 1, 1, 1, 1, 1, 1, 5, 5};
  EXPECT_EQ(t.Total(), 8);
}

TEST(TimesStat, TotalAddsInItsFixedOrder) {
  // Added left to right from User, each 1 is lost against 1e16; the six 1s summed first would
  // survive as 6.
  TimesStat t{"cpu0", 1e16, 1, 0, 1, 1, 1, 1, 1, 0, 0};
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 falls halfway and rounds back to 1e16 at each step.
  // 1e16 + 6 can be stored exactly, so a changed order of addition shows up here.
  EXPECT_EQ(t.Total(), 1e16);
}

// Per-CPU reading leaves the aggregate out, and the other mode returns nothing else. The name
// checks are ASSERTs because entries 0 and 3 are used right after.
TEST(Times, ReadsTheFixtureTree) {
  const auto roots = orbisk::testing::ProcAt(FixturePath("basic") + "/proc");
  auto per = detail::readTimes(roots, true);
  EXPECT_FALSE(per.err);
  ASSERT_EQ(NamesOf(per.value), (Names{"cpu0", "cpu1", "cpu2", "cpu3"}));
  ExpectTimes(per.value[0], {1393, 280, 235, 922418, 5770, 0, 102, 0, 0, 0});
  ExpectTimes(per.value[3], {1172, 24, 112, 925310, 5714, 0, 38, 0, 0, 0});

  auto all = detail::readTimes(roots, false);
  EXPECT_FALSE(all.err);
  ASSERT_EQ(NamesOf(all.value), Names{"cpu-total"});
  ExpectTimes(all.value[0], {4705, 356, 584, 3699176, 23060, 0, 277, 0, 0, 0});
}

// The aggregate is looked for on the first line alone. Per-CPU reading passes over that line
// whatever it holds, then goes on while lines begin with "cpu", skipping those that do not parse.
// So "intr 5" followed by cpu0 gives cpu0 but no total, and " cpu1" ends the selection, although
// parseStatLine itself accepts leading blanks.
TEST(Times, SelectsLinesAndSkipsBadOnes) {
  const std::string agg = "cpu  10 0 10 100 0 0 0 0 0 0\n";
  struct Case {
    std::string name;
    std::optional<std::string> stat;  // nullopt: no stat file at all
    Names want_per;
    Names want_all;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, {}, {}},
      {"empty file", "", {}, {}},
      {"single line", agg, {}, {"cpu-total"}},
      {"unterminated single line", "cpu  1 2 3 4 5 6 7", {}, {}},
      {"bad counter skipped, later lines still read",
       agg + "cpu0 1 2 3 4 5 6 7\ncpu1 1 x 3 4 5 6 7\ncpu2 1 2 3 4 5 6 7\nintr 5\n",
       {"cpu0", "cpu2"},
       {"cpu-total"}},
      {"selection ends at the first other line",
       agg + "cpu0 1 2 3 4 5 6 7\nintr 5\ncpu1 1 2 3 4 5 6 7\n",
       {"cpu0"},
       {"cpu-total"}},
      {"a blank before cpu ends the selection",
       agg + "cpu0 1 2 3 4 5 6 7\n cpu1 1 2 3 4 5 6 7\ncpu2 1 2 3 4 5 6 7\n",
       {"cpu0"},
       {"cpu-total"}},
      {"short lines skipped", "cpu  1 2 3 4\ncpu0 1 2 3 4\ncpu1 1 2 3 4 5 6 7\n", {"cpu1"}, {}},
      {"aggregate line not first", "intr 5\ncpu0 1 2 3 4 5 6 7\n", {"cpu0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    // Without a value no file is written, which differs from the empty string; both must give an
    // empty list and no error.
    if (c.stat) tree.Write("stat", *c.stat);
    const auto roots = orbisk::testing::ProcAt(tree.root());
    auto per = detail::readTimes(roots, true);
    EXPECT_FALSE(per.err);
    EXPECT_EQ(NamesOf(per.value), c.want_per);
    auto all = detail::readTimes(roots, false);
    EXPECT_FALSE(all.err);
    EXPECT_EQ(NamesOf(all.value), c.want_all);
  }
}

// A stat path that opens but cannot be read must give empty lists in both modes, just like a
// missing file.
TEST(Times, StatPathIsADirectory) {
  TempTree tree;
  tree.Mkdir("stat");
  const auto roots = orbisk::testing::ProcAt(tree.root());
  EXPECT_TRUE(detail::readTimes(roots, true).value.empty());
  EXPECT_TRUE(detail::readTimes(roots, false).value.empty());
}

}  // namespace
}  // namespace orbisk::probes::cpu
