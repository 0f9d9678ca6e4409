/*
 * Checks the load average parser and the running and blocked process counts from stat lines, first
 * on text held in the tests and then through files below a root directory. The load average is
 * parsed in one call on the whole text, while the process counts go through a parser that is fed
 * line by line until it declines more and is then asked to finish. Failures are compared by their
 * exact message, so the wording is part of the behaviour held fixed here.
 */
#include "probes/host/load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_roots.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::host {
namespace {

TEST(LoadAvg, ParsesTheFirstThreeFields) {
  const struct {
    const char* name;
    const char* text;
    LoadAvgStat want;
    const char* err;  // empty: success
  } cases[] = {
      {"kernel line", "0.52 0.58 0.59 1/467 12345\n", {0.52, 0.58, 0.59}, ""},
      {"three fields only, no line feed", "1 2.5 10", {1, 2.5, 10}, ""},
      {"two fields", "0.52 0.58\n", {}, "wrong loadavg format"},
      {"empty", "", {}, "wrong loadavg format"},
      {"not a number", "0.52 x 0.59 1/2 3\n", {}, "parsing \"x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = detail::parseLoadAvg(c.text);
    if (*c.err != '\0') {
      EXPECT_EQ(got.err.message(), c.err);
      continue;
    }
    ASSERT_FALSE(got.err) << got.err.message();
    // Compared exactly rather than within a tolerance: the text 0.52 must parse to the same double
    // as the literal 0.52.
    EXPECT_EQ(got.value.Load1, c.want.Load1);
    EXPECT_EQ(got.value.Load5, c.want.Load5);
    EXPECT_EQ(got.value.Load15, c.want.Load15);
  }
}

TEST(Procs, ReadsRunningAndBlockedFromStatLines) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    ProcsStat want;
    const char* err;
  } cases[] = {
      {"kernel order",
       {"cpu  1 2 3 4", "ctxt 9", "btime 1", "processes 50", "procs_running 3", "procs_blocked 1",
        "softirq 0"},
       {3, 1},
       ""},
      {"first line of a name counts",
       {"procs_blocked 2", "procs_running 4", "procs_running 9"},
       {4, 2},
       ""},
      {"no procs_blocked", {"procs_running 3"}, {}, "could not find procs_blocked"},
      {"neither", {"cpu 1"}, {}, "could not find procs_running"},
      {"third field: not the line",
       {"procs_running 3 4", "procs_blocked 0"},
       {},
       "could not find procs_running"},
      {"not a number",
       {"procs_running -1", "procs_blocked 0"},
       {},
       "parsing \"-1\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::ProcsParser parser;
    for (const std::string& line : c.lines) {
      // A false result ends the feed early. Finish is called either way, because it alone hands
      // out the record or the error.
      if (!parser.Line(line)) break;
    }
    auto got = parser.Finish();
    if (*c.err != '\0') {
      EXPECT_EQ(got.err.message(), c.err);
      continue;
    }
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value.Running, c.want.Running);
    EXPECT_EQ(got.value.Blocked, c.want.Blocked);
  }
}

TEST(LoadAvgAndProcs, ReadBelowTheRoots) {
  const auto roots = orbisk::testing::RootsBelow(orbisk::testing::FixturePath("metrics-small"));
  auto load = LoadAvg(roots);
  ASSERT_FALSE(load.err) << load.err.message();
  EXPECT_EQ(load.value.Load1, 0.52);
  EXPECT_EQ(load.value.Load15, 0.59);
  auto procs = Procs(roots);
  ASSERT_FALSE(procs.err) << procs.err.message();
  EXPECT_EQ(procs.value.Running, 3u);
  EXPECT_EQ(procs.value.Blocked, 1u);

  // A tree without files makes both calls fail on open. The path in the message lies below the
  // temporary root, which shows that the machine's own proc files were not read instead.
  orbisk::testing::TempTree empty;
  const auto nothing = orbisk::testing::RootsBelow(empty.root());
  EXPECT_EQ(LoadAvg(nothing).err.message(),
            "open " + empty.path("proc/loadavg") + ": no such file or directory");
  EXPECT_EQ(Procs(nothing).err.message(),
            "open " + empty.path("proc/stat") + ": no such file or directory");
}

}  // namespace
}  // namespace orbisk::probes::host
