/*
 * Checks the per-hop figures of a trace: the counts, loss and timings gathered in HopStats, and
 * the ranking of the addresses that answered in HopAddresses. Both are filled one event at a time
 * and then queried, so the tests feed a sequence and compare the resulting summary. With no
 * answers the timings read as zero and the main address as empty.
 */
#include "nettest/trace/hop_stats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbisk::nettest::trace {
namespace {

TEST(HopStats, Table) {
  const struct {
    const char* name;
    int sent;
    std::vector<double> answers;  // in arrival order
    double loss, last, best, worst, average, stdev;
  } cases[] = {
      {"nothing sent", 0, {}, 0, 0, 0, 0, 0, 0},
      {"all lost", 4, {}, 100, 0, 0, 0, 0, 0},
      {"one answer", 1, {2.5}, 0, 2.5, 2.5, 2.5, 2.5, 0},
      // The sample deviation, as mtr reports it: the squares of 2, 4, 4, 4, 5, 5, 7, 9 about
      // their mean 5 add up to 32, divided by one less than the eight answers.
      {"eight answers", 8, {2, 4, 4, 4, 5, 5, 7, 9}, 0, 9, 2, 9, 5, 2.138089935299395},
      {"last is the latest, not the largest",
       3,
       {3, 9, 1},
       0,
       1,
       1,
       9,
       13.0 / 3,
       4.163331998932265},
      {"one of four lost", 4, {1, 2, 3}, 25, 3, 1, 3, 2, 1},
      {"two of three lost", 3, {0.25}, 66.66666666666667, 0.25, 0.25, 0.25, 0.25, 0},
      {"equal times", 5, {0.7, 0.7, 0.7, 0.7, 0.7}, 0, 0.7, 0.7, 0.7, 0.7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HopStats stats;
    // All probes are recorded before any answer, so loss comes from the final totals: 4 sent and 3
    // answered gives 25 percent.
    for (int i = 0; i < c.sent; ++i) stats.Sent();
    for (double ms : c.answers) stats.Answered(ms);
    EXPECT_EQ(stats.sent(), c.sent);
    EXPECT_EQ(stats.received(), static_cast<int>(c.answers.size()));
    EXPECT_DOUBLE_EQ(stats.LossPercent(), c.loss);
    EXPECT_DOUBLE_EQ(stats.Last(), c.last);
    EXPECT_DOUBLE_EQ(stats.Best(), c.best);
    EXPECT_DOUBLE_EQ(stats.Worst(), c.worst);
    // Mean and deviation come from rounded arithmetic, as in 13.0 / 3, so they get a small
    // tolerance.
    EXPECT_NEAR(stats.Average(), c.average, 1e-12);
    EXPECT_NEAR(stats.StDev(), c.stdev, 1e-12);
  }
}

TEST(HopAddresses, MostAnswersLeadsTheOthersFollow) {
  HopAddresses addresses;
  EXPECT_TRUE(addresses.empty());
  EXPECT_EQ(addresses.Main(), "");

  for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3", "10.0.0.2", "10.0.0.3"}) {
    addresses.Add(a);
  }
  EXPECT_EQ(addresses.Main(), "10.0.0.2");
  EXPECT_EQ(addresses.Others(), (std::vector<std::string>{"10.0.0.3", "10.0.0.1"}));
}

TEST(HopAddresses, TiesKeepTheOrderFirstSeenAndTheListIsBounded) {
  HopAddresses addresses;
  // Twenty distinct addresses with one answer each: ::0 leads as the first seen, ::1 to ::7
  // follow, and those from ::8 on are not listed.
  for (int i = 0; i < 20; ++i) addresses.Add("2001:db8::" + std::to_string(i));
  EXPECT_EQ(addresses.Main(), "2001:db8::0");
  std::vector<std::string> others = addresses.Others();
  // Must hold before front and back are read, since both need a list that is not empty.
  ASSERT_EQ(others.size(), HopAddresses::kMaxAddresses - 1);
  EXPECT_EQ(others.front(), "2001:db8::1");
  EXPECT_EQ(others.back(), "2001:db8::7");
}

}  // namespace
}  // namespace orbisk::nettest::trace
