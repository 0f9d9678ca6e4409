// The push as a whole (queue, client, retries, console lines) against Prometheus stopped and
// started again, and against receivers of the test's own that refuse or stall. The test is the
// sampler: it adds samplings one second apart in their timestamps.

#include "remote_write/io/pusher.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/harness.hpp"
#include "remote_write/url.hpp"
#include "remote_write_io/fake_receiver.hpp"
#include "remote_write_io/receivers.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::remote_write::io {
namespace {

using namespace std::chrono_literals;
using e2e::WaitFor;
using testing::FakeReceiver;
using testing::PrometheusReceiver;
using testing::Scaled;
using testing::TempTree;

// An I/O context on a thread of its own, as the agent runs the push.
class IoThread {
 public:
  // The work guard is made before the thread, so `run()` finds outstanding work and does not
  // return at once while nothing is queued yet.
  IoThread() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    // Dropping the guard alone would let `run()` go on until pending timers and sockets finish,
    // such as a back-off still waiting. `stop()` makes it return without them, so the join waits
    // at most for the handler now running.
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  // The order of these members matters: they are initialised from top to bottom, the guard needs
  // the context's executor, and the thread uses the context as soon as it starts. Keep `thread_`
  // last.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// The console lines the pusher writes.
class Console {
 public:
  // The returned function holds `this`, so the console must stay where it is and outlive every
  // call. The lock lets lines be written on the I/O thread while the test reads them on its own.
  Pusher::Console Writer() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
  }
  // Returns a copy, so callers go through the lines without the lock. `Count` and `All` rely on
  // this and must not lock `mutex_` themselves: it is not recursive.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Counts lines, not occurrences: a line holding `needle` twice adds one.
  std::size_t Count(const std::string& needle) const {
    std::size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(needle) != std::string::npos;
    return n;
  }
  std::string All() const {
    std::string all;
    // No separator is added, as the expected lines in these tests end with their own newline.
    for (const std::string& line : Lines()) all += line;
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

Labels MakeLabels(std::vector<Label> labels) {
  Result<Labels> made = Labels::Make(std::move(labels));
  EXPECT_FALSE(made.err) << made.err.message();
  return made.value;
}

// Sampling `i`: three series, node_load1 holding i itself.
std::vector<SeriesValue> SamplingNumber(int i) {
  // Sampling 3, for example, gives 3, 30 and 1e9. Each sampling is three samples, which is why the
  // counters expected below are multiples of three.
  return {{MakeLabels({{"__name__", "node_load1"}, {"job", "orbisk"}}), static_cast<double>(i)},
          {MakeLabels({{"__name__", "node_cpu_seconds_total"},
                       {"cpu", "0"},
                       {"mode", "idle"},
                       {"job", "orbisk"}}),
           10.0 * i},
          {MakeLabels({{"__name__", "node_memory_MemTotal_bytes"}, {"job", "orbisk"}}), 1e9}};
}

// Timestamps a minute back from the test's start, one second apart: recent enough for a
// receiver's present, and all in the past.
const std::int64_t kBase = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() -
                           60000;

// The highest index used here is 11, which is 49 seconds before the start and so still in the
// past.
std::int64_t At(int i) { return kBase + 1000 * i; }

PusherSettings Settings(const std::string& url, std::chrono::seconds buffer = 3600s) {
  PusherSettings settings;
  Result<Url> parsed = ParseUrl(url);
  EXPECT_FALSE(parsed.err);
  settings.client.url = parsed.value;
  settings.client.timeout = 5s;
  // With an interval of one second, the buffer's seconds are also the number of samplings it
  // holds: 3s keeps three, or nine samples. The default of 3600 and the batch limit of 2000
  // samples are far above the 24 samples the largest test adds.
  settings.queue = {.interval = 1s, .buffer = buffer, .max_batch_samples = 2000};
  return settings;
}

// The longest back-off of the tests that do not watch the back-off itself: after a failure the
// next try comes soon (ten intervals unless shortened).
constexpr std::chrono::milliseconds kShortBackoff = 200ms;

// Takes and returns the settings by value, so it can wrap a call to `Settings` in place.
PusherSettings QuickRetries(PusherSettings settings) {
  settings.max_backoff = kShortBackoff;
  return settings;
}

std::shared_ptr<Pusher> MakePusher(IoThread& io, PusherSettings settings, Console& console) {
  Result<std::shared_ptr<Pusher>> pusher =
      Pusher::Make(io.executor(), std::move(settings), console.Writer(), SeededRandom());
  EXPECT_FALSE(pusher.err) << pusher.err.message();
  return pusher.value;
}

TEST(Pusher, EverySampleOfAnOutageArrivesInOrderAfterIt) {
  TempTree tree;
  PrometheusReceiver prometheus(tree);
  prometheus.WaitReady();
  IoThread io;
  Console console;
  auto pusher = MakePusher(io, QuickRetries(Settings(prometheus.WriteUrl())), console);

  for (int i = 0; i < 3; ++i) pusher->Add(At(i), SamplingNumber(i));
  // Three samplings of three series. Waiting for them here empties the queue before the receiver
  // stops, so what is pending later comes from the outage alone.
  ASSERT_TRUE(WaitFor([&] { return pusher->counters().sent == 9; }, Scaled(10s))) << console.All();

  // Three samplings while the receiver is away, tries between them.
  prometheus.Stop();
  for (int i = 3; i < 6; ++i) {
    pusher->Add(At(i), SamplingNumber(i));
    // Longer than `kShortBackoff` (200 ms), which leaves room for a try before the next sampling.
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(WaitFor([&] { return console.Count("cannot deliver") == 1; }, Scaled(10s)));
  EXPECT_EQ(pusher->counters().pending, 9u);

  prometheus.Start();
  prometheus.WaitReady();
  // Added while the backlog may still be queued, so new samplings have to go out behind the old
  // ones.
  for (int i = 6; i < 8; ++i) pusher->Add(At(i), SamplingNumber(i));
  ASSERT_TRUE(WaitFor(
      [&] {
        // One snapshot serves both conditions; 24 is eight samplings of three.
        const QueueCounters c = pusher->counters();
        return c.pending == 0 && c.sent == 24;
      },
      Scaled(30s)))
      << console.All() << prometheus.Stderr();

  const QueueCounters c = pusher->counters();
  EXPECT_EQ(c.dropped_full, 0u);
  EXPECT_EQ(c.dropped_refused, 0u);
  ASSERT_TRUE(c.last_success);
  // All eight, with their own values and times: the receiver would have refused any sample out
  // of order.
  EXPECT_EQ(prometheus.Query("count_over_time(node_load1{job=\"orbisk\"}[10m])"),
            std::vector<double>{8});
  // The sum, 28, checks the values where the count cannot: a 3 stored in place of the 4 would
  // still count eight but sum to 27.
  EXPECT_EQ(prometheus.Query("sum_over_time(node_load1{job=\"orbisk\"}[10m])"),
            std::vector<double>{0 + 1 + 2 + 3 + 4 + 5 + 6 + 7});
  // `timestamp()` answers in seconds while `At` gives milliseconds, hence the division. It reports
  // the newest sample, which must be sampling 7.
  EXPECT_EQ(prometheus.Query("timestamp(node_load1{job=\"orbisk\"})"),
            std::vector<double>{static_cast<double>(At(7)) / 1000});
  // One line as the outage began, one as it ended; none for the tries between.
  EXPECT_EQ(console.Lines().size(), 2u) << console.All();
  EXPECT_EQ(console.Count("delivering again after"), 1u) << console.All();
  EXPECT_EQ(console.Count("samples dropped: 0 with the buffer full, 0 refused"), 1u)
      << console.All();
}

TEST(Pusher, BeyondTheBufferTheOldestAreDroppedAndCounted) {
  TempTree tree;
  PrometheusReceiver prometheus(tree, "", /*start=*/false);
  IoThread io;
  Console console;
  // Three samplings of history.
  auto pusher = MakePusher(io, QuickRetries(Settings(prometheus.WriteUrl(), 3s)), console);
  for (int i = 0; i < 7; ++i) {
    pusher->Add(At(i), SamplingNumber(i));
    std::this_thread::sleep_for(100ms);
  }
  // Nine pending samples are the full buffer: three samplings of three.
  ASSERT_TRUE(WaitFor([&] { return pusher->counters().pending == 9; }, Scaled(10s)));

  prometheus.Start();
  prometheus.WaitReady();
  ASSERT_TRUE(WaitFor([&] { return pusher->counters().pending == 0; }, Scaled(30s)))
      << console.All();
  const QueueCounters c = pusher->counters();
  // Seven samplings less the three kept leaves four dropped, 0 to 3, each of three samples.
  EXPECT_EQ(c.dropped_full, 12u);
  EXPECT_EQ(c.sent, 9u);
  // The newest three arrived: 4, 5 and 6.
  EXPECT_EQ(prometheus.Query("count_over_time(node_load1{job=\"orbisk\"}[10m])"),
            std::vector<double>{3});
  EXPECT_EQ(prometheus.Query("min_over_time(node_load1{job=\"orbisk\"}[10m])"),
            std::vector<double>{4});
  // The drops are also told on the console, in exactly one line.
  EXPECT_EQ(console.Count("12 with the buffer full"), 1u) << console.All();
}

TEST(Pusher, ARefusingReceiverIsToldOnceAndNotAskedAgain) {
  FakeReceiver receiver(
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 9\r\nConnection: close\r\n\r\nbad data\n");
  IoThread io;
  Console console;
  auto pusher =
      MakePusher(io,
                 QuickRetries(Settings("http://127.0.0.1:" + std::to_string(receiver.port()) +
                                       "/api/v1/write")),
                 console);
  for (int i = 0; i < 4; ++i) {
    pusher->Add(At(i), SamplingNumber(i));
    // Waiting for each request before the next `Add` keeps samplings from sharing a batch, so four
    // samplings must make exactly four requests.
    ASSERT_TRUE(
        WaitFor([&] { return receiver.requests().size() == std::size_t(i) + 1; }, Scaled(10s)));
  }
  // The receiver sees a request before the pusher has handled its answer, so the counter needs a
  // wait of its own.
  ASSERT_TRUE(WaitFor([&] { return pusher->counters().dropped_refused == 12; }, Scaled(10s)));
  // Nothing is tried again, for the time of several back-offs.
  std::this_thread::sleep_for(kShortBackoff * 4);
  EXPECT_EQ(receiver.requests().size(), 4u);
  const QueueCounters c = pusher->counters();
  EXPECT_EQ(c.pending, 0u);
  EXPECT_EQ(c.sent, 0u);
  // Asserted rather than expected, because the next check reads the first line. That line tells of
  // the first refusal only: 3 samples, though 12 are dropped in the end.
  ASSERT_EQ(console.Lines().size(), 1u) << console.All();
  EXPECT_EQ(console.Lines()[0],
            "remote write to http://127.0.0.1:" + std::to_string(receiver.port()) +
                "/api/v1/write: refused (400 \"bad data\"); 3 samples "
                "dropped, not tried again\n");
}

TEST(Pusher, SamplingsFromAClockThatWentBackAreLeftOutAndToldOnce) {
  FakeReceiver receiver("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  IoThread io;
  Console console;
  auto pusher = MakePusher(
      io, Settings("http://127.0.0.1:" + std::to_string(receiver.port()) + "/api/v1/write"),
      console);
  pusher->Add(At(10), SamplingNumber(10));
  // All five are earlier than sampling 10, so none may be queued; sampling 11 is later and ends
  // the gap.
  for (int i = 0; i < 5; ++i) pusher->Add(At(i), SamplingNumber(i));
  pusher->Add(At(11), SamplingNumber(11));
  // Samplings 10 and 11 only, three samples each.
  ASSERT_TRUE(WaitFor([&] { return pusher->counters().sent == 6; }, Scaled(10s))) << console.All();
  const std::string where =
      "remote write to http://127.0.0.1:" + std::to_string(receiver.port()) + "/api/v1/write";
  // Comparing the whole list also shows that samplings 1 to 4 wrote nothing: the first line names
  // sampling 0 against sampling 10, and the second gives the total of five.
  EXPECT_EQ(console.Lines(),
            (std::vector<std::string>{
                where +
                    ": samplings left out until the clock passes the last one sent: a "
                    "sampling at " +
                    std::to_string(At(0)) + " ms is not later than the one before, at " +
                    std::to_string(At(10)) + " ms\n",
                where + ": samplings taken again, 5 left out\n"}));
}

TEST(Pusher, AtTheStopWhatWaitsGetsOneLastTry) {
  TempTree tree;
  PrometheusReceiver prometheus(tree, "", /*start=*/false);
  IoThread io;
  Console console;
  auto pusher = MakePusher(io, Settings(prometheus.WriteUrl()), console);
  for (int i = 0; i < 3; ++i) pusher->Add(At(i), SamplingNumber(i));
  // Makes sure a try has already failed, so the samples are waiting for a retry when the receiver
  // comes up.
  ASSERT_TRUE(WaitFor([&] { return console.Count("cannot deliver") == 1; }, Scaled(10s)));

  // The receiver is back while the push waits out its back-off: the stop sends at once.
  prometheus.Start();
  prometheus.WaitReady();
  std::promise<void> stopped;
  // The callback refers to `stopped`, a local of the test. The bounded wait on its future turns a
  // stop that never completes into a failure instead of a hang.
  pusher->Stop(5s, [&] { stopped.set_value(); });
  ASSERT_EQ(stopped.get_future().wait_for(Scaled(10s)), std::future_status::ready);
  EXPECT_EQ(pusher->counters().pending, 0u) << console.All();
  EXPECT_EQ(pusher->counters().sent, 9u);
  EXPECT_EQ(prometheus.Query("count_over_time(node_load1{job=\"orbisk\"}[10m])"),
            std::vector<double>{3});
}

TEST(Pusher, TheLastTryIsBounded) {
  FakeReceiver receiver("");  // accepts and never answers
  IoThread io;
  Console console;
  PusherSettings settings =
      Settings("http://127.0.0.1:" + std::to_string(receiver.port()) + "/api/v1/write");
  // Far above the 500 ms given to `Stop`, so the client's own timeout cannot be what ends the
  // request.
  settings.client.timeout = 30s;
  auto pusher = MakePusher(io, settings, console);
  pusher->Add(At(0), SamplingNumber(0));
  // The request must be under way before the stop, so that `Stop` meets a push that is still
  // unanswered.
  ASSERT_TRUE(WaitFor([&] { return receiver.requests().size() == 1; }, Scaled(10s)));

  const auto start = std::chrono::steady_clock::now();
  std::promise<void> stopped;
  pusher->Stop(500ms, [&] { stopped.set_value(); });
  ASSERT_EQ(stopped.get_future().wait_for(Scaled(10s)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the push got its whole 500 ms, the upper one that the stop did not
  // wait for the client's 30 seconds.
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, Scaled(3s));
  // Without an answer the three samples count as neither sent nor dropped, and stay pending.
  EXPECT_EQ(pusher->counters().pending, 3u);
}

}  // namespace
}  // namespace orbisk::remote_write::io
