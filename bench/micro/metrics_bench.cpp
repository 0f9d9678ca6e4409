// The cost of /metrics in process, on the roots the environment names (this machine's by
// default; HOST_PROC, HOST_SYS, ... move them): one benchmark per collector of the table, the
// whole scrape into the text writer, and the text writer alone replaying a recorded scrape.
// The CPU time per iteration is what a scrape costs the agent, less the HTTP round trip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "metrics/text_format.hpp"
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

// What one scrape hands its sink, kept with copies of its texts so that it can be replayed.
class Recorder final : public m::MetricSink {
 public:
  struct FamilyCall {
    std::string name, help;
    m::MetricType type;
  };
  struct SeriesCall {
    std::string suffix;
    std::vector<std::pair<std::string, std::string>> labels;
    std::variant<double, std::uint64_t> value;
  };
  std::vector<std::variant<FamilyCall, SeriesCall>> calls;

  void Family(std::string_view name, std::string_view help, m::MetricType type) override {
    calls.emplace_back(FamilyCall{std::string(name), std::string(help), type});
  }
  void Series(std::span<const m::Label> labels, double value) override { Add(labels, value); }
  void Series(std::span<const m::Label> labels, std::uint64_t value) override {
    Add(labels, value);
  }
  void SuffixedSeries(std::string_view suffix, std::span<const m::Label> labels,
                      double value) override {
    Add(labels, value);
    std::get<SeriesCall>(calls.back()).suffix = suffix;
  }
  bool HasFamily(std::string_view) const override { return false; }
  using MetricSink::Series;

 private:
  void Add(std::span<const m::Label> labels, std::variant<double, std::uint64_t> value) {
    SeriesCall call;
    for (const m::Label& l : labels) call.labels.emplace_back(l.name, l.value);
    call.value = value;
    calls.emplace_back(std::move(call));
  }
};

void BM_TextWriter(benchmark::State& state) {
  Recorder recorded;
  m::AppendScrape(recorded, orbisk::stat::Sources::FromEnvironment(), {});
  std::string out;
  std::vector<m::Label> labels;
  for (auto _ : state) {
    out.clear();
    orbisk::metrics::TextWriter writer(out);
    for (const auto& call : recorded.calls) {
      if (const auto* f = std::get_if<Recorder::FamilyCall>(&call)) {
        writer.Family(f->name, f->help, f->type);
        continue;
      }
      const auto& s = std::get<Recorder::SeriesCall>(call);
      labels.clear();
      for (const auto& [name, value] : s.labels) labels.push_back({name, value});
      if (!s.suffix.empty()) {
        writer.SuffixedSeries(s.suffix, labels, std::get<double>(s.value));
        continue;
      }
      std::visit([&](auto v) { writer.Series(labels, v); }, s.value);
    }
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
