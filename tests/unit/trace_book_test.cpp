/*
 * Plays both the prober and the network against TraceBook with invented times, so no packet is
 * sent and no clock is read. SendRound collects the probe numbers the book hands out, a test gives
 * chosen numbers back through Answered, and Limit, Settled and Hops show what the book made of
 * them. Order matters: answers entered before a round set the limit that decides how many hops
 * that round probes. The MtrReport tests skip the book, fill HopReport values by hand and compare
 * the encoded JSON text exactly.
 */
#include "nettest/trace/trace_book.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/json.hpp"
#include "nettest/trace/mtr_report.hpp"

namespace orbisk::nettest::trace {
namespace {

using namespace std::chrono_literals;
using TimePoint = TraceBook::TimePoint;

// Time zero of the clock; the tests only use offsets from it, so its real date never matters.
const TimePoint kStart{};

// Sends one round of probes the way the engine does: hop limits 1, 2, ... while the book allows.
std::vector<std::uint16_t> SendRound(TraceBook& book, TimePoint at) {
  std::vector<std::uint16_t> numbers;
  for (int ttl = 1; ttl <= book.Limit(); ++ttl) {
    // A refused probe leaves no entry. While none is refused, index i belongs to hop i + 1, which
    // is what lets the tests write first[2] for hop 3.
    if (auto number = book.Sent(ttl, at)) numbers.push_back(*number);
  }
  return numbers;
}

std::vector<std::string> Hosts(const TraceBook& book) {
  std::vector<std::string> hosts;
  for (const HopReport& hop : book.Hops()) hosts.push_back(hop.host);
  return hosts;
}

TEST(TraceBook, StopsAtTheDestinationAndReportsUpToIt) {
  // The path played here has two routers and the destination at hop 3.
  TraceBook book(2);
  EXPECT_EQ(book.Limit(), kMaxSilentHops);  // nothing answered yet
  std::vector<std::uint16_t> first = SendRound(book, kStart);
  ASSERT_EQ(first.size(), 10u);
  book.Answered(first[0], "192.0.2.1", Answer::kTimeExceeded, kStart + 1ms);
  book.Answered(first[1], "198.51.100.2", Answer::kTimeExceeded, kStart + 2ms);
  book.Answered(first[2], "203.0.113.2", Answer::kPortUnreachable, kStart + 3ms);
  // The probe for hop 4 reaches the destination as well. Its answer must not lengthen the path, so
  // the limit stays at 3.
  book.Answered(first[3], "203.0.113.2", Answer::kPortUnreachable, kStart + 3ms);
  EXPECT_EQ(book.Limit(), 3);
  EXPECT_TRUE(book.Settled(kStart + 3ms));  // probes past the destination are not waited for

  std::vector<std::uint16_t> second = SendRound(book, kStart + 1s);
  ASSERT_EQ(second.size(), 3u);
  // All three probes left at this very moment and none has been answered, so the round is still
  // open.
  EXPECT_FALSE(book.Settled(kStart + 1s));
  book.Answered(second[0], "192.0.2.1", Answer::kTimeExceeded, kStart + 1s + 3ms);
  book.Answered(second[1], "198.51.100.2", Answer::kTimeExceeded, kStart + 1s + 4ms);
  book.Answered(second[2], "203.0.113.2", Answer::kPortUnreachable, kStart + 1s + 5ms);
  EXPECT_TRUE(book.Settled(kStart + 1s + 5ms));

  EXPECT_EQ(Hosts(book), (std::vector<std::string>{"192.0.2.1", "198.51.100.2", "203.0.113.2"}));
  const HopReport last = book.Hops().back();
  EXPECT_EQ(last.ttl, 3);
  // Hop 3 was probed once per round and answered after 3 ms and then 5 ms. Those are the best and
  // worst times, each measured from the sending of its own probe.
  EXPECT_EQ(last.stats.sent(), 2);
  EXPECT_DOUBLE_EQ(last.stats.LossPercent(), 0);
  EXPECT_DOUBLE_EQ(last.stats.Best(), 3);
  EXPECT_DOUBLE_EQ(last.stats.Worst(), 5);
}

TEST(TraceBook, SilentHopsAreReportedAndTheLimitStopsTenPastTheLastAnswer) {
  TraceBook book(3);
  std::vector<std::uint16_t> first = SendRound(book, kStart);
  book.Answered(first[0], "192.0.2.1", Answer::kTimeExceeded, kStart + 1ms);
  // Hop 2 stays silent; hop 3 answers, so the limit grows to 13.
  book.Answered(first[2], "203.0.113.1", Answer::kTimeExceeded, kStart + 1ms);
  EXPECT_EQ(book.Limit(), 13);
  std::vector<std::uint16_t> second = SendRound(book, kStart + 1s);
  EXPECT_EQ(second.size(), 13u);
  // No probe of the second round is answered, so only the passing of time can settle it. The wait
  // is two seconds: 1999 ms is still too early, and exactly 2 s is enough.
  EXPECT_FALSE(book.Settled(kStart + 1s + 1999ms));
  EXPECT_TRUE(book.Settled(kStart + 1s + 2s));

  std::vector<HopReport> hops = book.Hops();
  // Silent hops past the last answer are listed too: hops 4 to 13 follow the router at hop 3.
  ASSERT_EQ(hops.size(), 13u);
  EXPECT_EQ(hops[1].host, "???");
  EXPECT_DOUBLE_EQ(hops[1].stats.LossPercent(), 100);
  EXPECT_EQ(hops[1].stats.sent(), 2);
  EXPECT_EQ(hops[12].host, "???");
  EXPECT_EQ(hops[12].stats.sent(), 1);  // first probed in the second round
}

TEST(TraceBook, TheHopLimitNeverPassesThirty) {
  TraceBook book(2);
  std::vector<std::uint16_t> first = SendRound(book, kStart);
  // Index 9 is hop 10, so the limit becomes 10 + 10 = 20 and the next round has an index 19, which
  // is hop 20.
  book.Answered(first[9], "10.0.0.10", Answer::kTimeExceeded, kStart + 1ms);
  std::vector<std::uint16_t> second = SendRound(book, kStart + 1s);
  book.Answered(second[19], "10.0.0.20", Answer::kTimeExceeded, kStart + 1s + 1ms);
  EXPECT_EQ(book.Limit(), kMaxHops);
  // Sent itself refuses a hop limit above the maximum by returning no number, so a caller that
  // ignores Limit is stopped as well.
  EXPECT_FALSE(book.Sent(31, kStart + 2s));
}

TEST(TraceBook, IgnoresLateRepeatedUnknownAndUselessAnswers) {
  TraceBook book(1);
  std::vector<std::uint16_t> probes = SendRound(book, kStart);
  // The probe left at kStart, so this is one millisecond past the two-second wait. The following
  // calls carry earlier times, which is fine because each answer is measured against its own
  // probe.
  book.Answered(probes[0], "192.0.2.1", Answer::kTimeExceeded, kStart + 2001ms);  // too late
  book.Answered(probes[1], "198.51.100.2", Answer::kOther, kStart + 1ms);
  book.Answered(probes[2], "203.0.113.1", Answer::kTimeExceeded, kStart + 1ms);
  // The first answer uses up the probe. A second one from another address must change neither the
  // host, nor the list of others, nor the loss.
  book.Answered(probes[2], "203.0.113.9", Answer::kTimeExceeded, kStart + 2ms);  // again
  book.Answered(999, "203.0.113.9", Answer::kTimeExceeded, kStart + 2ms);
  std::vector<HopReport> hops = book.Hops();
  EXPECT_EQ(hops[0].host, "???");
  EXPECT_EQ(hops[1].host, "???");
  EXPECT_EQ(hops[2].host, "203.0.113.1");
  EXPECT_TRUE(hops[2].others.empty());
  EXPECT_EQ(hops[2].stats.sent(), 1);
  EXPECT_DOUBLE_EQ(hops[2].stats.LossPercent(), 0);  // answered once, the repeat not counted
}

TEST(TraceBook, AnEarlierDestinationAnswerShortensThePathAndUnreachableEndsIt) {
  TraceBook book(1);
  std::vector<std::uint16_t> probes = SendRound(book, kStart);
  // Index 4 is hop 5. A reply comes from the destination, so the path ends there although hops 1
  // to 4 are still silent.
  book.Answered(probes[4], "203.0.113.2", Answer::kReply, kStart + 1ms);
  EXPECT_EQ(book.Limit(), 5);
  book.Answered(probes[3], "203.0.113.2", Answer::kReply, kStart + 2ms);
  EXPECT_EQ(book.Limit(), 4);
  // Unreachable ends the path at the hop that reports it, even though the destination has already
  // answered at hop 4. The limits run 5, 4, 2, and hops beyond the new end leave the report.
  book.Answered(probes[1], "198.51.100.2", Answer::kUnreachable, kStart + 3ms);
  EXPECT_EQ(book.Limit(), 2);
  EXPECT_EQ(Hosts(book), (std::vector<std::string>{"???", "198.51.100.2"}));
}

TEST(TraceBook, LoadBalancedHopsNameTheirOtherAddresses) {
  TraceBook book(3);
  const char* answering[] = {"10.1.0.1", "10.2.0.1", "10.1.0.1"};
  for (int round = 0; round < 3; ++round) {
    TimePoint at = kStart + round * 1s;
    std::vector<std::uint16_t> probes = SendRound(book, at);
    book.Answered(probes[0], answering[round], Answer::kTimeExceeded, at + 1ms);
    // The destination answers at hop 2, so later rounds send only two probes and the report has
    // two hops.
    book.Answered(probes[1], "192.0.2.7", Answer::kPortUnreachable, at + 2ms);
  }
  std::vector<HopReport> hops = book.Hops();
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].host, "10.1.0.1");
  // The other address is listed once, and the host itself is not repeated among the others
  // although it answered in two rounds.
  EXPECT_EQ(hops[0].others, (std::vector<std::string>{"10.2.0.1"}));
}

TEST(MtrReport, HasTheShapeOfMtrJson) {
  HopReport router;
  router.ttl = 1;
  router.host = "192.0.2.1";
  // Three probes and two answers give a loss of 1/3, written 33.333. The mean is (0.123 + 0.457) /
  // 2 = 0.29, and the sample deviation is 0.334 / √2, about 0.236.
  router.stats.Sent();
  router.stats.Sent();
  router.stats.Sent();
  router.stats.Answered(0.123);
  router.stats.Answered(0.457);
  router.others = {"192.0.2.9"};
  // A hop without answers has 100.0 loss and zero times, and its "others" key is left out rather
  // than written as an empty list.
  HopReport silent;
  silent.ttl = 2;
  silent.host = "???";
  silent.stats.Sent();

  std::string text;
  http::json::EncodeTo(text, MtrReport({"agent-1", "target.test", 3}, {router, silent}));
  EXPECT_EQ(text,
            R"({"report":{"mtr":{"src":"agent-1","dst":"target.test","tos":0,"tests":3,)"
            R"("psize":"64","bitpattern":"0x00"},"hubs":[)"
            R"({"count":1,"host":"192.0.2.1","Loss%":33.333,"Snt":3,"Last":0.457,"Avg":0.29,)"
            R"("Best":0.123,"Wrst":0.457,"StDev":0.236,"others":["192.0.2.9"]},)"
            R"({"count":2,"host":"???","Loss%":100.0,"Snt":1,"Last":0.0,"Avg":0.0,"Best":0.0,)"
            R"("Wrst":0.0,"StDev":0.0}]}})");
}

// The figures of one hop as the report writes them, from the first "Loss%" to the end of "StDev".
std::string Figures(int sent, const std::vector<double>& answers) {
  HopReport hop;
  hop.ttl = 1;
  hop.host = "192.0.2.1";
  for (int i = 0; i < sent; ++i) hop.stats.Sent();
  for (double ms : answers) hop.stats.Answered(ms);
  std::string text;
  http::json::EncodeTo(text, MtrReport({"a", "b", sent}, {hop}));
  // The hop has no other addresses, so "StDev" is its last key and the next closing brace ends the
  // figures. If "Loss%" were missing, substr would throw and the test would fail.
  const std::size_t from = text.find("\"Loss%\"");
  return text.substr(from, text.find('}', from) - from);
}

TEST(MtrReport, FiguresHaveMtrsNumberForms) {
  // Loss and times are shortened differently. One loss in seven is 14.2857 percent and is cut to
  // 14.285, while 0.0896 ms is rounded to 0.090 and written 0.09. With five significant digits
  // 12345.678 becomes 12346, and whole numbers keep a ".0". The deviation of 1237.6049 and
  // 251.0004 is their difference over √2, about 697.63.
  const struct {
    int sent;
    std::vector<double> answers;
    const char* figures;
  } cases[] = {
      // The loss is cut to thousandths of a percent, not rounded.
      {6,
       {1, 1},
       R"("Loss%":66.666,"Snt":6,"Last":1.0,"Avg":1.0,"Best":1.0,"Wrst":1.0,"StDev":0.0)"},
      {5, {2, 2}, R"("Loss%":60.0,"Snt":5,"Last":2.0,"Avg":2.0,"Best":2.0,"Wrst":2.0,"StDev":0.0)"},
      {7,
       {0.0896, 0.0896, 0.0896, 0.0896, 0.0896, 0.0896},
       R"("Loss%":14.285,"Snt":7,"Last":0.09,"Avg":0.09,"Best":0.09,"Wrst":0.09,"StDev":0.0)"},
      // Times to the microsecond, then five significant digits.
      {2,
       {1237.6049, 251.0004},
       R"("Loss%":0.0,"Snt":2,"Last":251.0,"Avg":744.3,"Best":251.0,"Wrst":1237.6,)"
       R"("StDev":697.63)"},
      {1,
       {12345.678},
       R"("Loss%":0.0,"Snt":1,"Last":12346.0,"Avg":12346.0,"Best":12346.0,)"
       R"("Wrst":12346.0,"StDev":0.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.figures);
    EXPECT_EQ(Figures(c.sent, c.answers), c.figures);
  }
}

}  // namespace
}  // namespace orbisk::nettest::trace
