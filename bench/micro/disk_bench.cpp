// Mount-table parsing and mount-point unescaping on a Raspberry Pi style host's mountinfo.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "probes/common/files.hpp"
#include "probes/common/text.hpp"
#include "probes/disk/detail.hpp"
#include "probes/disk/disk.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace disk = orbisk::probes::disk;
namespace common = orbisk::probes::common;

const std::string kFixture = orbisk::testing::FixturePath("disk-pi");

std::vector<std::string> MountinfoLines() {
  return common::ReadLines(kFixture + "/proc/1/mountinfo").value;
}

void BM_ParseMountinfoLines(benchmark::State& state) {
  const auto lines = MountinfoLines();
  for (auto _ : state) {
    for (const std::string& line : lines) {
      auto entry = disk::detail::parseMountinfoLine(line, "/proc/1/mountinfo");
      benchmark::DoNotOptimize(entry);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(BM_ParseMountinfoLines);

void BM_UnescapeFstab(benchmark::State& state) {
  // The raw mount points, a few with kernel escapes, most without.
  std::vector<std::string> mountpoints;
  for (const std::string& line : MountinfoLines()) {
    auto fields = common::Fields(line);
    if (fields.size() > 4) mountpoints.emplace_back(fields[4]);
  }
  for (auto _ : state) {
    for (const std::string& m : mountpoints)
      benchmark::DoNotOptimize(disk::detail::unescapeFstab(m));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(mountpoints.size()));
}
BENCHMARK(BM_UnescapeFstab);

// The whole call a status request makes: read the table and the type list, rewrite devices.
void BM_PartitionsAll(benchmark::State& state) {
  orbisk::testing::ScopedEnv proc("HOST_PROC", kFixture + "/proc");
  orbisk::testing::ScopedEnv sys("HOST_SYS", kFixture + "/sys");
  orbisk::testing::ScopedEnv dev("HOST_DEV", kFixture + "/dev");
  for (auto _ : state) {
    auto got = disk::Partitions(true);
    if (got.err) state.SkipWithError(got.err.message().c_str());
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_PartitionsAll);

}  // namespace
