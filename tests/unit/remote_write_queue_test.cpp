/*
 * SampleQueue is driven through its cycle: Push adds one sampling, NextBatch hands out the oldest
 * samples up to a bound, and Finish settles that request. Sent and refused samples leave the queue
 * and are counted, while failed ones stay first in line. Between NextBatch and Finish nothing is
 * trimmed, so the buffer can outgrow its limit until the outcome is known. Times are passed in as
 * arguments, which keeps the expected timestamps and counters exact.
 */
#include "remote_write/sample_queue.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orbisk::remote_write {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// The wall clock the queue is told about, moved by the test.
struct FakeClock {
  SystemClock::time_point now = SystemClock::time_point(1700000000s);
  void Advance(std::chrono::seconds s) { now += s; }
};

// An empty device is dropped by Labels::Make, so Named("node_load1") carries the metric name
// alone. With a device set, that label sorts after "__name__" and is the last item, which the
// tests use to tell series apart.
Labels Named(const std::string& name, const std::string& device = "") {
  Result<Labels> made = Labels::Make({{"__name__", name}, {"device", device}});
  EXPECT_FALSE(made.err) << made.err.message();
  return made.value;
}

// `count` series node_x{device="d0"...}, each with the value `base + i`.
std::vector<SeriesValue> Sampling(int count, double base = 0) {
  std::vector<SeriesValue> values;
  for (int i = 0; i < count; ++i) {
    values.push_back({Named("node_x", "d" + std::to_string(i)), base + i});
  }
  return values;
}

// The batch as (device, timestamp) pairs in the order it carries them.
std::vector<std::pair<std::string, std::int64_t>> Flatten(const Batch& batch) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const Series& s : batch.series) {
    for (const Sample& sample : s.samples) {
      // Taking the last label works for series that have a device; without one this would yield
      // the metric name.
      out.emplace_back(s.labels.items().back().value, sample.timestamp_ms);
    }
  }
  return out;
}

// The start of FakeClock in milliseconds.
constexpr std::int64_t kT0 = 1700000000000;
// One interval of 15 s in milliseconds, matching the 15s given to most queues here.
constexpr std::int64_t kStep = 15000;

TEST(RemoteWriteQueue, BatchesOfBoundedSizeOldestFirst) {
  FakeClock clock;
  // Three samplings of 5 make 15 samples, which a bound of 7 splits into batches of 7, 7 and 1.
  SampleQueue queue({.interval = 15s, .buffer = 3600s, .max_batch_samples = 7});
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(queue.Push(kT0 + i * kStep, Sampling(5)));
  EXPECT_EQ(queue.pending(), 15u);

  // The whole first sampling, then the start of the second: d0 and d1 twice, in time order.
  Batch first = queue.NextBatch();
  EXPECT_EQ(first.samples, 7u);
  using P = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(Flatten(first), (P{{"d0", kT0},
                               {"d0", kT0 + kStep},
                               {"d1", kT0},
                               {"d1", kT0 + kStep},
                               {"d2", kT0},
                               {"d3", kT0},
                               {"d4", kT0}}));
  EXPECT_TRUE(queue.sending());
  queue.Finish(Delivery::kSent, clock.now);
  // The samples leave the queue at Finish, not when the batch is taken: 15 - 7 = 8.
  EXPECT_EQ(queue.pending(), 8u);

  // The rest of the second sampling, then the third up to the bound.
  Batch second = queue.NextBatch();
  // Three samples remain of the second sampling (d2 to d4) and four of the third fit (d0 to d3).
  // Series appear in the order they are first met, so d2, d3 and d4 lead and d0 and d1 follow,
  // though each series keeps its own time order.
  EXPECT_EQ(Flatten(second), (P{{"d2", kT0 + kStep},
                                {"d2", kT0 + 2 * kStep},
                                {"d3", kT0 + kStep},
                                {"d3", kT0 + 2 * kStep},
                                {"d4", kT0 + kStep},
                                {"d0", kT0 + 2 * kStep},
                                {"d1", kT0 + 2 * kStep}}));
  queue.Finish(Delivery::kSent, clock.now);
  Batch third = queue.NextBatch();
  EXPECT_EQ(Flatten(third), (P{{"d4", kT0 + 2 * kStep}}));
  queue.Finish(Delivery::kSent, clock.now);

  // With nothing pending the batch is empty and no request counts as out, so no Finish is due for
  // it.
  Batch none = queue.NextBatch();
  EXPECT_EQ(none.samples, 0u);
  EXPECT_TRUE(none.series.empty());
  EXPECT_FALSE(queue.sending());
  EXPECT_EQ(queue.counters().sent, 15u);
  EXPECT_EQ(queue.counters().pending, 0u);
}

TEST(RemoteWriteQueue, AFullBufferDropsTheOldestAndCountsThem) {
  SampleQueue queue({.interval = 15s, .buffer = 45s, .max_batch_samples = 2000});
  // 45 s / 15 s = 3 samplings. Five pushes of 4 samples then lose the oldest two samplings, 8
  // samples, and keep 12.
  EXPECT_EQ(queue.max_samplings(), 3u);
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(queue.Push(kT0 + i * kStep, Sampling(4)));
  QueueCounters c = queue.counters();
  EXPECT_EQ(c.dropped_full, 8u);
  EXPECT_EQ(c.pending, 12u);
  Batch batch = queue.NextBatch();
  ASSERT_EQ(batch.series.size(), 4u);
  // The newest three samplings are left.
  for (const Series& s : batch.series) {
    ASSERT_EQ(s.samples.size(), 3u);
    EXPECT_EQ(s.samples.front().timestamp_ms, kT0 + 2 * kStep);
    EXPECT_EQ(s.samples.back().timestamp_ms, kT0 + 4 * kStep);
  }
}

// The bound is the buffer divided by the interval, rounded down but at least 1: 90 s / 60 s gives
// 1, and 10 s / 15 s gives 1 instead of 0. The division has to be done in milliseconds, since 250
// ms would be 0 whole seconds; 1000 / 300 gives 3.
TEST(RemoteWriteQueue, TheBoundInSamplings) {
  struct Case {
    std::chrono::milliseconds interval;
    std::chrono::seconds buffer;
    std::size_t samplings;
  };
  // The interval of the tests that shorten it may be shorter than a second.
  for (const Case& c :
       {Case{15s, 3600s, 240}, Case{15s, 10s, 1}, Case{60s, 90s, 1}, Case{1s, 3600s, 3600},
        Case{3600s, 3600s, 1}, Case{250ms, 1s, 4}, Case{300ms, 1s, 3}}) {
    SampleQueue queue({.interval = c.interval, .buffer = c.buffer});
    EXPECT_EQ(queue.max_samplings(), c.samplings) << c.interval.count() << " " << c.buffer.count();
  }
}

TEST(RemoteWriteQueue, OutcomesOfARequest) {
  FakeClock clock;
  SampleQueue queue({.interval = 15s, .buffer = 3600s, .max_batch_samples = 3});
  ASSERT_FALSE(queue.Push(kT0, Sampling(6)));
  // Unset until a request is first delivered, so "not yet" differs from any real time.
  EXPECT_FALSE(queue.counters().last_success);

  // A failed request leaves its samples first in line.
  Batch tried = queue.NextBatch();
  // The batch was taken but its samples are still in the queue, so a failure has nothing to put
  // back and the next batch comes out the same.
  queue.Finish(Delivery::kFailed, clock.now);
  EXPECT_EQ(queue.pending(), 6u);
  Batch again = queue.NextBatch();
  EXPECT_EQ(Flatten(again), Flatten(tried));

  // A refused one is dropped and counted; the time of success is left alone.
  clock.Advance(10s);
  queue.Finish(Delivery::kRefused, clock.now);
  EXPECT_EQ(queue.counters().dropped_refused, 3u);
  EXPECT_FALSE(queue.counters().last_success);

  clock.Advance(10s);
  Batch rest = queue.NextBatch();
  // The refused batch took d0 to d2 with it, so the queue moves on to d3 and one bad batch does
  // not block the rest.
  EXPECT_EQ(rest.series.front().labels.items().back().value, "d3");
  queue.Finish(Delivery::kSent, clock.now);
  QueueCounters c = queue.counters();
  EXPECT_EQ(c.sent, 3u);
  EXPECT_EQ(c.dropped_full, 0u);
  EXPECT_EQ(c.pending, 0u);
  ASSERT_TRUE(c.last_success);
  EXPECT_EQ(*c.last_success, clock.now);
}

TEST(RemoteWriteQueue, NothingIsDroppedForRoomWhileARequestIsOut) {
  FakeClock clock;
  // Room for 30 s / 15 s = 2 samplings, so the third and fourth push below exceed it. All 8
  // samples are kept meanwhile, because the queue must still hold those of the open request should
  // it fail.
  SampleQueue queue({.interval = 15s, .buffer = 30s, .max_batch_samples = 2});
  ASSERT_FALSE(queue.Push(kT0, Sampling(2)));
  ASSERT_FALSE(queue.Push(kT0 + kStep, Sampling(2)));
  Batch out = queue.NextBatch();  // the first sampling
  ASSERT_FALSE(queue.Push(kT0 + 2 * kStep, Sampling(2)));
  ASSERT_FALSE(queue.Push(kT0 + 3 * kStep, Sampling(2)));
  EXPECT_EQ(queue.pending(), 8u);
  EXPECT_EQ(queue.counters().dropped_full, 0u);

  // It arrived: counted as sent, then the oldest of the rest make room.
  queue.Finish(Delivery::kSent, clock.now);
  // Delivery removes 2 of the 8 samples. Three samplings remain, one above the bound, so the
  // oldest of them is dropped and 4 samples are left.
  QueueCounters c = queue.counters();
  EXPECT_EQ(c.sent, 2u);
  EXPECT_EQ(c.dropped_full, 2u);
  EXPECT_EQ(c.pending, 4u);
  // This call also opens a new request, for the sampling at kT0 + 2 * kStep. The push that follows
  // therefore drops nothing until the Finish after it.
  EXPECT_EQ(queue.NextBatch().series.front().samples.front().timestamp_ms, kT0 + 2 * kStep);

  // It failed: its own samples, the oldest, are the first to go.
  ASSERT_FALSE(queue.Push(kT0 + 4 * kStep, Sampling(2)));
  queue.Finish(Delivery::kFailed, clock.now);
  c = queue.counters();
  EXPECT_EQ(c.dropped_full, 4u);
  EXPECT_EQ(c.pending, 4u);
  EXPECT_EQ(queue.NextBatch().series.front().samples.front().timestamp_ms, kT0 + 3 * kStep);
}

// When a series is missing from a sampling that follows one with it, the queue adds a stale marker
// at the time of that sampling. For veth1 this gives 1 at kT0, the marker one step later, nothing
// at the second step, and a normal 0 when it returns at the third. eth0 is there throughout and
// has four plain samples.
TEST(RemoteWriteQueue, ASeriesThatEndsGetsTheStaleMarkerOnce) {
  FakeClock clock;
  SampleQueue queue({.interval = 15s, .buffer = 3600s, .max_batch_samples = 2000});
  ASSERT_FALSE(queue.Push(kT0, {{Named("node_up", "eth0"), 1}, {Named("node_up", "veth1"), 1}}));
  ASSERT_FALSE(queue.Push(kT0 + kStep, {{Named("node_up", "eth0"), 1}}));
  ASSERT_FALSE(queue.Push(kT0 + 2 * kStep, {{Named("node_up", "eth0"), 1}}));
  ASSERT_FALSE(
      queue.Push(kT0 + 3 * kStep, {{Named("node_up", "eth0"), 1}, {Named("node_up", "veth1"), 0}}));
  Batch batch = queue.NextBatch();
  ASSERT_EQ(batch.series.size(), 2u);
  const Series& veth = batch.series[1];
  EXPECT_EQ(veth.labels.items().back().value, "veth1");
  ASSERT_EQ(veth.samples.size(), 3u);
  EXPECT_EQ(veth.samples[0].value, 1);
  EXPECT_EQ(veth.samples[1].timestamp_ms, kT0 + kStep);
  // Checked by function, since the marker is a NaN and would fail an equality check.
  EXPECT_TRUE(IsStaleMarker(veth.samples[1].value));
  EXPECT_EQ(veth.samples[2].timestamp_ms, kT0 + 3 * kStep);
  EXPECT_EQ(veth.samples[2].value, 0);
  EXPECT_EQ(batch.series[0].samples.size(), 4u);
}

// Both values would carry the same timestamp, and EncodeBody refuses a series with a repeated
// time. The later 9 is dropped, and the sample count is 2, not 3.
TEST(RemoteWriteQueue, ASeriesGivenTwiceInASamplingKeepsItsFirstValue) {
  SampleQueue queue({});
  ASSERT_FALSE(queue.Push(
      kT0, {{Named("node_load1"), 0.5}, {Named("node_load5"), 0.25}, {Named("node_load1"), 9}}));
  Batch batch = queue.NextBatch();
  ASSERT_EQ(batch.series.size(), 2u);
  EXPECT_EQ(batch.samples, 2u);
  EXPECT_EQ(batch.series[0].labels.metric_name(), "node_load1");
  ASSERT_EQ(batch.series[0].samples.size(), 1u);
  EXPECT_EQ(batch.series[0].samples[0].value, 0.5);
}

TEST(RemoteWriteQueue, ASamplingNotLaterThanTheLastIsRefused) {
  SampleQueue queue({});
  ASSERT_FALSE(queue.Push(kT0, Sampling(2)));
  for (std::int64_t t : {kT0, kT0 - 1}) {
    Error err = queue.Push(t, Sampling(2, 5));
    EXPECT_EQ(err.message(), "a sampling at " + std::to_string(t) +
                                 " ms is not later than the one before, at " + std::to_string(kT0) +
                                 " ms");
  }
  // The refused samplings left nothing behind; only the two samples of the first push wait.
  EXPECT_EQ(queue.pending(), 2u);
  // Also once the earlier sampling has left the queue.
  queue.NextBatch();
  queue.Finish(Delivery::kSent, SystemClock::now());
  // The queue is empty by now, so the time of the last sampling must be remembered apart from the
  // stored samples. One millisecond later is enough to be accepted.
  EXPECT_TRUE(queue.Push(kT0, Sampling(2)));
  EXPECT_FALSE(queue.Push(kT0 + 1, Sampling(2)));
}

TEST(RemoteWriteQueue, LabelsOfSeriesNoLongerNeededAreLetGo) {
  FakeClock clock;
  SampleQueue queue({.interval = 15s, .buffer = 3600s, .max_batch_samples = 2000});
  // Interfaces that come and go, each for one sampling (containers' veth pairs).
  for (int i = 0; i < 50; ++i) {
    ASSERT_FALSE(queue.Push(kT0 + i * kStep, {{Named("node_up", "veth" + std::to_string(i)), 1},
                                              {Named("node_up", "eth0"), 1}}));
    // The batch itself is not needed, but the call is: it opens the request that Finish settles,
    // and with a bound of 2000 it takes all that is pending.
    queue.NextBatch();
    queue.Finish(Delivery::kSent, clock.now);
  }
  // eth0 and the last veth, which the next sampling may still end with its stale marker.
  EXPECT_EQ(queue.series_held(), 2u);
  // Two values in each of 50 samplings, plus 49 stale markers: veth0 to veth48 are each ended by
  // the sampling after theirs, while veth49 has none after it. That makes 149.
  EXPECT_EQ(queue.counters().sent, 50u * 2 + 49u);
}

}  // namespace
}  // namespace orbisk::remote_write
