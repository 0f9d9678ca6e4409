/*
 * Two helpers for failed deliveries are tested: RetryPolicy, which computes the next wait, and
 * OutageLog, which turns a run of failures into one line at its start and one at its end. Both
 * keep state between calls: each NextWait moves the back-off on until Reset, and Failed or Refused
 * opens an outage that Delivered closes. Random draws and times are passed in, so waits and log
 * texts can be compared exactly.
 */
#include "remote_write/retry_policy.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbisk::remote_write {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Draws that repeat `values` in turn.
UnitRandom Draws(std::vector<double> values) {
  // The position lives inside the lambda, so each policy runs through its own sequence. The list
  // must not be empty, as the index is taken modulo its size.
  return [values, i = std::size_t{0}]() mutable { return values[i++ % values.size()]; };
}

// The policy is taken by reference because each call advances its back-off, which tests rely on
// when they go on using it.
std::vector<milliseconds> Waits(RetryPolicy& policy, int count) {
  std::vector<milliseconds> waits;
  for (int i = 0; i < count; ++i) waits.push_back(policy.NextWait(std::nullopt));
  return waits;
}

TEST(RemoteWriteRetry, ExponentialBackOffCappedAtTenIntervalsWithJitter) {
  // The lowest draw waits half the back-off, the highest nearly all of it.
  RetryPolicy low(15s, Draws({0.0}));
  EXPECT_EQ(low.max_backoff(), 150s);
  EXPECT_EQ(Waits(low, 10),
            (std::vector<milliseconds>{500ms, 1s, 2s, 4s, 8s, 16s, 32s, 64s, 75s, 75s}));
  RetryPolicy high(15s, Draws({0.999}));
  const std::vector<milliseconds> waits = Waits(high, 10);
  // The back-off doubles from 1 s, and the wait is half of it plus the draw times the other half:
  // 500 + 0.999 * 500 = 999.5, cut to 999 ms. The eighth back-off is 128 s, giving 64000 + 63936 =
  // 127936 ms; the ninth would be 256 s and is capped at 150 s.
  EXPECT_EQ(waits[0], 999ms);
  EXPECT_EQ(waits[7], 127936ms);
  EXPECT_EQ(waits[8], 149925ms);
  EXPECT_EQ(waits[9], 149925ms);

  // Different draws give different waits: agents that failed together spread out.
  RetryPolicy a(15s, Draws({0.1})), b(15s, Draws({0.7}));
  EXPECT_NE(Waits(a, 4), Waits(b, 4));
}

TEST(RemoteWriteRetry, TheCapFollowsTheInterval) {
  RetryPolicy fast(1s, Draws({0.0}));
  EXPECT_EQ(fast.max_backoff(), 10s);
  // Back-offs of 1, 2, 4 and 8 s, then the cap of 10 s, each halved by the lowest draw.
  EXPECT_EQ(Waits(fast, 7), (std::vector<milliseconds>{500ms, 1s, 2s, 4s, 5s, 5s, 5s}));
  RetryPolicy quarter(250ms, Draws({0.0}));
  EXPECT_EQ(quarter.max_backoff(), 2500ms);
  EXPECT_EQ(Waits(quarter, 4), (std::vector<milliseconds>{500ms, 1s, 1250ms, 1250ms}));
  RetryPolicy slow(3600s, Draws({0.0}));
  EXPECT_EQ(slow.max_backoff(), 36000s);
  // A cap given in its place, even below the first back-off, bounds every wait.
  RetryPolicy capped(15s, Draws({0.0}), 500ms);
  EXPECT_EQ(Waits(capped, 3), (std::vector<milliseconds>{250ms, 250ms, 250ms}));
  // A reset returns to the first back-off but keeps the cap, so the wait is again half of 500 ms.
  capped.Reset();
  EXPECT_EQ(capped.NextWait(std::nullopt), 250ms);
}

// The longer of the back-off wait and the receiver's value wins. The back-off advances on each
// call even when it loses: after 500 ms and 1 s went unused, the third call stands at 2 s, which
// beats 0 s.
TEST(RemoteWriteRetry, RetryAfterIsHonoured) {
  RetryPolicy policy(15s, Draws({0.0}));
  EXPECT_EQ(policy.NextWait(30s), 30s);    // longer than the back-off, and
  EXPECT_EQ(policy.NextWait(600s), 600s);  // longer than its cap too
  EXPECT_EQ(policy.NextWait(0s), 2s);      // a shorter one leaves the back-off as it is
  EXPECT_EQ(policy.NextWait(std::nullopt), 4s);
}

TEST(RemoteWriteRetry, ASuccessStartsTheBackOffAgain) {
  RetryPolicy policy(15s, Draws({0.0}));
  // Five waits end at 8 s, so without the reset the next one would be 16 s.
  Waits(policy, 5);
  policy.Reset();
  EXPECT_EQ(policy.NextWait(std::nullopt), 500ms);
}

// Three of the four arguments are plain counts of the same type, so their order matters: sent,
// dropped for room, refused, then pending. The time of last success stays unset.
QueueCounters Counters(std::uint64_t sent, std::uint64_t full, std::uint64_t refused,
                       std::size_t pending) {
  QueueCounters c;
  c.sent = sent;
  c.dropped_full = full;
  c.dropped_refused = refused;
  c.pending = pending;
  return c;
}

TEST(RemoteWriteOutageLog, OneLineWhenItStartsAndOneWhenItEnds) {
  // An arbitrary origin will do, as the log prints only the time elapsed since the outage began.
  const SteadyClock::time_point t0{};
  OutageLog log("http://127.0.0.1:9090/api/v1/write");
  EXPECT_FALSE(log.Delivered(t0, Counters(10, 0, 0, 0)));  // no outage, no line

  EXPECT_EQ(log.Failed(t0, "connect: connection refused", Counters(10, 0, 0, 5)),
            "remote write to http://127.0.0.1:9090/api/v1/write: cannot deliver (connect: "
            "connection refused); samples are kept and tried again\n");
  EXPECT_TRUE(log.in_outage());
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(log.Failed(t0 + 10s, "503 \"overloaded\"", Counters(10, 4, 0, 9)));
  }
  EXPECT_FALSE(log.Refused(t0 + 20s, 400, "out of order sample", 3, Counters(10, 4, 3, 9)));
  EXPECT_FALSE(log.Refused(t0 + 25s, 413, "too big", 3, Counters(10, 4, 6, 9)));

  // The first failure and the 20 in the loop make 21 tries; refusals are counted apart, and the
  // first one's status and text are quoted, not the later 413. The 95 s run from the first
  // failure.
  EXPECT_EQ(log.Delivered(t0 + 95s, Counters(12, 4, 6, 7)),
            "remote write to http://127.0.0.1:9090/api/v1/write: delivering again after 95 s: "
            "21 tries failed, 2 requests refused (first 400 \"out of order sample\"); samples "
            "dropped: 4 with the buffer full, 6 refused; 7 waiting\n");
  EXPECT_FALSE(log.in_outage());
  EXPECT_FALSE(log.Delivered(t0 + 100s, Counters(14, 4, 6, 5)));
}

TEST(RemoteWriteOutageLog, ARefusalNamesTheStatusAndTheReceiversText) {
  const SteadyClock::time_point t0{};
  OutageLog log("https://mimir.example/api/v1/push");
  EXPECT_EQ(log.Refused(t0, 401, "invalid token", 2000, Counters(0, 0, 2000, 100)),
            "remote write to https://mimir.example/api/v1/push: refused (401 \"invalid token\"); "
            "2000 samples dropped, not tried again\n");
  // A receiver that refuses everything says so once.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(log.Refused(t0 + 15s, 401, "invalid token", 100, Counters(0, 0, 2100, 0)));
  }
  // One refusal opened the outage and ten followed, hence 11. The 3000 dropped samples include the
  // 2000 of that first refusal.
  EXPECT_EQ(log.Delivered(t0 + 60s, Counters(1, 0, 3000, 0)),
            "remote write to https://mimir.example/api/v1/push: delivering again after 60 s: 0 "
            "tries failed, 11 requests refused (first 401 \"invalid token\"); samples dropped: 0 "
            "with the buffer full, 3000 refused; 0 waiting\n");

  OutageLog quiet("http://h/w");
  // Without text from the receiver the status stands alone, with no empty quotes, and a single
  // sample gets the singular.
  EXPECT_EQ(quiet.Refused(t0, 404, "", 1, Counters(0, 0, 1, 0)),
            "remote write to http://h/w: refused (404); 1 sample dropped, not tried again\n");
}

}  // namespace
}  // namespace orbisk::remote_write
