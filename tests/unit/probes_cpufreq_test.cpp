// The frequencies of /sys/devices/system/cpu/cpuN/cpufreq, and those of the fixture tree beside
// the series the host exporter (1.5) shows for them there.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "probes/cpu/cpufreq.hpp"
#include "support/host_roots.hpp"
#include "support/rooted_tree.hpp"
#include "support/scoped_env.hpp"

namespace orbisk::probes::cpu {
namespace {

using orbisk::testing::FixturePath;
using orbisk::testing::RootedTree;
using orbisk::testing::RootsBelow;

TEST(CpufreqKhz, DecimalWithWhiteSpaceAround) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> khz;
  } cases[] = {
      {"3600000\n", 3600000},
      {" 2000\n", 2000},
      {"\n2000", 2000},
      {"2000 \n", 2000},
      {"18446744073709551615\n", 18446744073709551615ull},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"abc\n", std::nullopt},
      {"12.5\n", std::nullopt},
      {"+5\n", std::nullopt},
      {"-5\n", std::nullopt},
      {"<unknown>\n", std::nullopt},
      {"18446744073709551616\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCpufreqKhz(c.text), c.khz) << c.text;
}

TEST(Cpufreq, ThePoliciesOfTheDesktopFixture) {
  // What the exporter shows there, in hertz (the files' kHz times 1000), by processor:
  //   node_cpu_frequency_hertz{cpu}              cpuinfo_cur_freq  (cpu 0 and 1 only)
  //   node_cpu_frequency_max_hertz{cpu}          cpuinfo_max_freq
  //   node_cpu_frequency_min_hertz{cpu}          cpuinfo_min_freq
  //   node_cpu_scaling_frequency_hertz{cpu}      scaling_cur_freq
  //   node_cpu_scaling_frequency_max_hertz{cpu}  scaling_max_freq
  //   node_cpu_scaling_frequency_min_hertz{cpu}  scaling_min_freq
  // cpu4 is offline and has none.
  using K = std::optional<std::uint64_t>;
  const struct {
    const char* cpu;
    std::array<K, kCpufreqFigures> hertz;
  } expected[] = {
      {"0", {3'600'000'000, 4'300'000'000, 400'000'000, 3'593'750'000, 4'300'000'000, 400'000'000}},
      {"1", {3'600'000'000, 4'300'000'000, 400'000'000, 3'593'750'000, 4'300'000'000, 400'000'000}},
      {"2", {std::nullopt, 3'300'000'000, 400'000'000, 1'400'000'000, 3'000'000'000, 800'000'000}},
      {"3", {std::nullopt, 3'300'000'000, 400'000'000, 1'400'000'000, 3'000'000'000, 800'000'000}},
  };
  auto stats = ReadCpufreq(RootsBelow(FixturePath("desktop-sensors")));
  ASSERT_FALSE(stats.err) << stats.err.message();
  ASSERT_EQ(stats.value.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].cpu);
    EXPECT_EQ(stats.value[i].cpu, expected[i].cpu);
    for (std::size_t f = 0; f < kCpufreqFigures; ++f) {
      SCOPED_TRACE(kCpufreqFiles[f]);
      ASSERT_EQ(stats.value[i].khz[f].has_value(), expected[i].hertz[f].has_value());
      if (stats.value[i].khz[f]) {
        EXPECT_EQ(*stats.value[i].khz[f] * 1000, *expected[i].hertz[f]);
      }
    }
  }
}

TEST(Cpufreq, OlderFoldersBadFiguresAndNone) {
  RootedTree tree;
  // Older kernels: a folder of its own under each processor, no policy link.
  tree.Write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1000\n");
  tree.Write("sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "2000\n");
  // A figure that is no number fails the read, and leaves the others.
  tree.Write("sys/devices/system/cpu/cpu2/cpufreq/scaling_cur_freq", "abc\n");
  tree.Write("sys/devices/system/cpu/cpu2/cpufreq/scaling_min_freq", "500\n");
  tree.Write("sys/devices/system/cpu/cpu10/cpufreq/scaling_cur_freq", "10000\n");
  // Not processors, or a cpufreq that is no folder.
  tree.Write("sys/devices/system/cpu/cpufoo/cpufreq/scaling_cur_freq", "7\n");
  tree.Write("sys/devices/system/cpu/cpu3/cpufreq", "not a folder\n");
  tree.Write("sys/devices/system/cpu/cpufreq/policy9/scaling_cur_freq", "9\n");

  auto stats = ReadCpufreq(tree.paths());
  EXPECT_TRUE(stats.err);
  EXPECT_NE(stats.err.message().find("cpu2/cpufreq/scaling_cur_freq"), std::string::npos)
      << stats.err.message();
  ASSERT_EQ(stats.value.size(), 3u);
  EXPECT_EQ(stats.value[0].cpu, "0");
  EXPECT_EQ(stats.value[0].khz[kScalingCurFreq], 1000u);
  EXPECT_EQ(stats.value[0].khz[kScalingMaxFreq], 2000u);
  EXPECT_FALSE(stats.value[0].khz[kCpuinfoMaxFreq]);
  EXPECT_EQ(stats.value[1].cpu, "2");
  EXPECT_FALSE(stats.value[1].khz[kScalingCurFreq]);
  EXPECT_EQ(stats.value[1].khz[kScalingMinFreq], 500u);
  EXPECT_EQ(stats.value[2].cpu, "10");

  // A virtual machine without cpufreq, or a tree without the folder: none, and no failure, as
  // the exporter has it.
  RootedTree vm;
  vm.Mkdir("sys/devices/system/cpu/cpu0/topology");
  auto none = ReadCpufreq(vm.paths());
  EXPECT_FALSE(none.err);
  EXPECT_TRUE(none.value.empty());
  EXPECT_TRUE(ReadCpufreq(RootsBelow(FixturePath("metrics-small"))).value.empty());
}

}  // namespace
}  // namespace orbisk::probes::cpu
