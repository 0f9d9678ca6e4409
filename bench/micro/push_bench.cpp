// The cost of one pushed sampling in process, on the roots the environment names: the whole
// sampling (collectors, series, queue, body) beside /metrics' whole scrape, and each step of the
// push alone on a recorded sampling: the series and their labels, the queue, the body.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "metrics/text_format.hpp"
#include "micro/scrape_recorder.hpp"
#include "remote_write/sample_queue.hpp"
#include "remote_write/series_sink.hpp"
#include "remote_write/write_request.hpp"
#include "stat/metrics/collectors.hpp"
#include "stat/sources.hpp"

namespace {

namespace m = orbisk::stat::metrics;
namespace rw = orbisk::remote_write;

// Every SeriesSink here takes these two labels, so the benchmarks encode the same label set and
// their byte counts can be compared.
std::vector<rw::Label> PushedLabels() { return {{"instance", "bench-host"}, {"job", "orbisk"}}; }

// Runs one real scrape on the environment's roots. Callers do this before their timed loop, so
// reading the sources is not measured. Each call scrapes again, so two benchmarks may work on
// slightly different values.
orbisk::bench::ScrapeRecorder Recorded() {
  orbisk::bench::ScrapeRecorder recorded;
  m::AppendScrape(recorded, orbisk::stat::Sources::FromEnvironment(), {});
  return recorded;
}

// One sampling through the queue and into a body, as the push thread handles it.
std::size_t Deliver(rw::SampleQueue& queue, std::int64_t& timestamp_ms,
                    const std::vector<rw::SeriesValue>& values) {
  // The caller's clock moves on before the push, so repeated calls on one queue get rising
  // timestamps: starting from 1'700'000'000'000, the first sampling is stamped 1'700'000'001'000
  // and the next 1'700'000'002'000.
  timestamp_ms += 1000;
  (void)queue.Push(timestamp_ms, values);
  std::size_t bytes = 0;
  // A sampling may leave the queue in several batches. The loop runs until nothing is pending, so
  // samples do not pile up from one benchmark iteration to the next.
  while (queue.pending() > 0) {
    const rw::Batch batch = queue.NextBatch();
    bytes += rw::EncodeBody(batch.series).value.size();
    queue.Finish(rw::Delivery::kSent, std::chrono::system_clock::now());
  }
  return bytes;
}

// The sink, the queue and the clock outlive the loop, so each iteration adds a later sampling to
// the same objects instead of timing their construction.
void BM_PushSampling(benchmark::State& state) {
  const auto sources = orbisk::stat::Sources::FromEnvironment();
  rw::SeriesSink sink(PushedLabels());
  rw::SampleQueue queue({});
  std::int64_t timestamp_ms = 1'700'000'000'000;
  std::size_t bytes = 0;
  for (auto _ : state) {
    m::AppendScrape(sink, sources, {});
    bytes = Deliver(queue, timestamp_ms, sink.Take());
  }
  // Assigned afresh in each iteration, not summed, so the counter shows the body size of the last
  // sampling.
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PushSampling)->Unit(benchmark::kMicrosecond);

// The yardstick for BM_PushSampling: the same sources and default options, with a text writer as
// the sink.
void BM_ScrapeText(benchmark::State& state) {
  const auto sources = orbisk::stat::Sources::FromEnvironment();
  std::string out;
  for (auto _ : state) {
    out.clear();
    orbisk::metrics::TextWriter writer(out);
    m::AppendScrape(writer, sources, {});
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ScrapeText)->Unit(benchmark::kMicrosecond);

// Only the replay and Take are timed; the scrape was recorded beforehand.
void BM_SeriesSink(benchmark::State& state) {
  const orbisk::bench::ScrapeRecorder recorded = Recorded();
  rw::SeriesSink sink(PushedLabels());
  std::size_t series = 0;
  for (auto _ : state) {
    recorded.Replay(sink);
    series = sink.Take().size();
  }
  state.counters["series"] = static_cast<double>(series);
}
BENCHMARK(BM_SeriesSink)->Unit(benchmark::kMicrosecond);

void BM_QueueAndBody(benchmark::State& state) {
  const orbisk::bench::ScrapeRecorder recorded = Recorded();
  rw::SeriesSink sink(PushedLabels());
  recorded.Replay(sink);
  // Taken once and passed by reference to every Deliver call, so between iterations only the
  // timestamp changes.
  const std::vector<rw::SeriesValue> values = sink.Take();
  rw::SampleQueue queue({});
  std::int64_t timestamp_ms = 1'700'000'000'000;
  for (auto _ : state) benchmark::DoNotOptimize(Deliver(queue, timestamp_ms, values));
}
BENCHMARK(BM_QueueAndBody)->Unit(benchmark::kMicrosecond);

void BM_Body(benchmark::State& state) {
  const orbisk::bench::ScrapeRecorder recorded = Recorded();
  rw::SeriesSink sink(PushedLabels());
  recorded.Replay(sink);
  rw::SampleQueue queue({});
  (void)queue.Push(1'700'000'000'000, sink.Take());
  // One batch is taken before the loop and encoded again and again, which keeps the queue's work
  // out of the timing.
  const rw::Batch batch = queue.NextBatch();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = rw::EncodeBody(batch.series).value.size();
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Body)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Returns just the first batch that the queue hands out, where Deliver goes on until the queue is
// empty.
rw::Batch RecordedBatch() {
  const orbisk::bench::ScrapeRecorder recorded = Recorded();
  rw::SeriesSink sink(PushedLabels());
  recorded.Replay(sink);
  rw::SampleQueue queue({});
  (void)queue.Push(1'700'000'000'000, sink.Take());
  return queue.NextBatch();
}

void BM_WriteRequest(benchmark::State& state) {
  const rw::Batch batch = RecordedBatch();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = rw::EncodeWriteRequest(batch.series).value.size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteRequest)->Unit(benchmark::kMicrosecond);

void BM_Compress(benchmark::State& state) {
  // The message is encoded before the loop, so the timing covers CompressBlock alone; the counter
  // gives the size after compression.
  const std::string message = rw::EncodeWriteRequest(RecordedBatch().series).value;
  std::size_t bytes = 0;
  for (auto _ : state) bytes = rw::CompressBlock(message).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Compress)->Unit(benchmark::kMicrosecond);

}  // namespace
