// Parsers of the kernel's text files, timed on the lines of the "basic" fixture tree, and the
// whole probes (file reading included) on the same tree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probes/common/files.hpp"
#include "probes/cpu/cpu.hpp"
#include "probes/cpu/detail.hpp"
#include "probes/mem/detail.hpp"
#include "probes/mem/mem.hpp"
#include "probes/net/detail.hpp"
#include "probes/net/net.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace orbisk::probes;

// A fixture that cannot be read ends the whole program, so no benchmark goes on to report a time
// for an empty set of lines.
std::vector<std::string> FixtureLines(const std::string& relative) {
  auto lines = common::ReadLines(orbisk::testing::FixturePath("basic") + "/proc/" + relative);
  if (lines.err) {
    std::fprintf(stderr, "%s\n", lines.err.message().c_str());
    std::abort();
  }
  // The move has to be spelled out: a member of a local is not moved implicitly on return, so the
  // vector would be copied.
  return std::move(lines.value);
}

void BM_ParseStatLine(benchmark::State& state) {
  std::vector<std::string> cpu_lines;
  for (const std::string& line : FixtureLines("stat")) {
    // Picking the lines happens before the timed loop, so only the parsing is measured.
    if (line.starts_with("cpu")) cpu_lines.push_back(line);
  }
  for (auto _ : state) {
    for (const std::string& line : cpu_lines) {
      auto t = cpu::detail::parseStatLine(line);
      benchmark::DoNotOptimize(t);
    }
  }
  // One iteration parses the whole set, so the reported item rate is in lines, not in passes over
  // the file.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cpu_lines.size()));
}
BENCHMARK(BM_ParseStatLine);

void BM_ParseMeminfo(benchmark::State& state) {
  const auto lines = FixtureLines("meminfo");
  for (auto _ : state) {
    // The parser gathers state from line to line until Finish, so each iteration needs a new one.
    // Line can end the pass early by returning false.
    mem::detail::MeminfoParser parser;
    for (const std::string& line : lines) {
      if (!parser.Line(line)) break;
    }
    auto m = parser.Finish();
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ParseMeminfo);

void BM_AvailableFromZoneinfo(benchmark::State& state) {
  const auto lines = FixtureLines("zoneinfo");
  mem::VirtualMemoryStat m;
  // These inputs are scaled by 1024 before the call: 8972376 becomes 9187713024, which no longer
  // fits in 32 bits, hence the ull suffix.
  m.Free = 8972376ull * 1024;
  m.SReclaimable = 322396ull * 1024;
  mem::VirtualMemoryExStat ex;
  ex.ActiveFile = 1536268ull * 1024;
  ex.InactiveFile = 2346452ull * 1024;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mem::detail::availableFromZoneinfo(m, ex, lines, 4096));
  }
}
BENCHMARK(BM_AvailableFromZoneinfo);

void BM_ParseVmstat(benchmark::State& state) {
  const auto lines = FixtureLines("vmstat");
  for (auto _ : state) {
    // parseVmstatLine writes into the record it is given, so a new one keeps the results of one
    // iteration out of the next.
    mem::SwapMemoryStat s;
    for (const std::string& line : lines) mem::detail::parseVmstatLine(line, s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ParseVmstat);

void BM_ParseNetDev(benchmark::State& state) {
  const auto lines = FixtureLines("net/dev");
  for (auto _ : state) {
    auto n = net::detail::parseNetDev(lines);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ParseNetDev);

// The probes as the status document calls them, reading the fixture files.
void BM_ProbesFromFiles(benchmark::State& state) {
  // Set once ahead of the loop and held until the function returns, so changing the environment is
  // not timed while each probe call still sees the fixture root.
  orbisk::testing::ScopedEnv env("HOST_PROC", orbisk::testing::FixturePath("basic") + "/proc");
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(cpu::Times(true));
        break;
      case 1:
        benchmark::DoNotOptimize(mem::VirtualMemory());
        break;
      case 2:
        benchmark::DoNotOptimize(mem::SwapMemory());
        break;
      default:
        benchmark::DoNotOptimize(net::IOCounters(true));
        break;
    }
  }
  // The order must follow the case numbers above. An argument over 3 would still run the default
  // case but index past the end of this array.
  static const char* const kNames[] = {"Times", "VirtualMemory", "SwapMemory", "IOCounters"};
  state.SetLabel(kNames[state.range(0)]);
}
// Both bounds are inclusive, which gives the four arguments 0 to 3, one for each name.
BENCHMARK(BM_ProbesFromFiles)->DenseRange(0, 3);

}  // namespace
