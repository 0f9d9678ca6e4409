// One host record on this machine, with and without running lsb_release.
#include <benchmark/benchmark.h>

#include <string>

#include "probes/common/files.hpp"
#include "probes/host/host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace {

using orbisk::probes::host::Info;

void RunInfo(benchmark::State& state) {
  for (auto _ : state) {
    auto info = Info();
    if (info.err) {
      state.SkipWithError(info.err.message().c_str());
      break;
    }
    benchmark::DoNotOptimize(info.value);
  }
}

// The real roots. Without an lsb-release file, a Debian-like /etc needs the LSB description from
// the lsb_release command, which then runs on every call.
void BM_InfoRealRoots(benchmark::State& state) {
  orbisk::testing::ScopedEnv proc("HOST_PROC", std::nullopt);
  orbisk::testing::ScopedEnv sys("HOST_SYS", std::nullopt);
  orbisk::testing::ScopedEnv etc("HOST_ETC", std::nullopt);
  RunInfo(state);
}
BENCHMARK(BM_InfoRealRoots)->Unit(benchmark::kMillisecond);

// The same machine with an etc root that holds an lsb-release file: no command runs.
void BM_InfoWithLsbReleaseFile(benchmark::State& state) {
  orbisk::testing::TempTree tree;
  for (const char* name : {"debian_version", "os-release", "machine-id"}) {
    auto text = orbisk::probes::common::ReadFile(std::string("/etc/") + name);
    if (!text.err) tree.Write(std::string("etc/") + name, text.value);
  }
  tree.Write("etc/lsb-release", "DISTRIB_ID=Debian\nDISTRIB_RELEASE=12\n");
  orbisk::testing::ScopedEnv proc("HOST_PROC", std::nullopt);
  orbisk::testing::ScopedEnv sys("HOST_SYS", std::nullopt);
  orbisk::testing::ScopedEnv etc("HOST_ETC", tree.path("etc"));
  RunInfo(state);
}
BENCHMARK(BM_InfoWithLsbReleaseFile)->Unit(benchmark::kMicrosecond);

}  // namespace
