// The cost of /metrics in process, on the roots the environment names (this machine's by
// default; HOST_PROC, HOST_SYS, ... move them): one benchmark per collector of the table, the
// whole scrape into the text writer, and the text writer alone replaying a recorded scrape.
// The CPU time per iteration is what a scrape costs the agent, less the HTTP round trip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "metrics/text_format.hpp"
#include "micro/scrape_recorder.hpp"
#include "stat/metrics/collectors.hpp"
#include "stat/sources.hpp"

namespace {

namespace m = orbisk::stat::metrics;

void BM_Collector(benchmark::State& state, const m::Collector* collector) {
  const auto sources = orbisk::stat::Sources::FromEnvironment();
  std::string out;
  out.reserve(1 << 16);
  for (auto _ : state) {
    out.clear();
    const m::ScrapeInput input(sources, "");
    orbisk::metrics::TextWriter writer(out);
    benchmark::DoNotOptimize(collector->collect(input, writer));
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}

void BM_Scrape(benchmark::State& state) {
  const auto sources = orbisk::stat::Sources::FromEnvironment();
  const m::ScrapeOptions options;
  std::string out;
  for (auto _ : state) {
    out.clear();
    orbisk::metrics::TextWriter writer(out);
    m::AppendScrape(writer, sources, options);
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
// The process's CPU time: the collectors of devices and the statfs batch run on helpers.
BENCHMARK(BM_Scrape)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_TextWriter(benchmark::State& state) {
  orbisk::bench::ScrapeRecorder recorded;
  m::AppendScrape(recorded, orbisk::stat::Sources::FromEnvironment(), {});
  std::string out;
  for (auto _ : state) {
    out.clear();
    orbisk::metrics::TextWriter writer(out);
    recorded.Replay(writer);
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_TextWriter)->Unit(benchmark::kMicrosecond);

[[maybe_unused]] const bool kRegistered = [] {
  for (const m::Collector& c : m::Collectors()) {
    benchmark::RegisterBenchmark(("BM_Collector/" + std::string(c.name)).c_str(), BM_Collector, &c)
        ->Unit(benchmark::kMicrosecond)
        ->MeasureProcessCPUTime();
  }
  return true;
}();

}  // namespace
