// The groups of device attributes (hwmon, cpufreq, thermal_zone, netclass): the names hwmon files
// take, the recording that carries a bounded collector's families into the scrape, and a scrape
// whose sensors hang.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "metrics/text_format.hpp"
#include "probes/common/bounded_call.hpp"
#include "probes/disk/bounded_usage.hpp"
#include "stat/metrics/collectors.hpp"
#include "stat/metrics/hwmon_families.hpp"
#include "stat/metrics/recorded_families.hpp"
#include "support/gate.hpp"
#include "support/host_roots.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::stat::metrics {
namespace {

using namespace std::chrono_literals;
using orbisk::metrics::TextWriter;
using orbisk::testing::FixturePath;
using orbisk::testing::Gate;
using orbisk::testing::RootsBelow;
using orbisk::testing::TempTree;

// Each row as the host exporter shows a file of that name holding `file`: its family, type and
// value.
TEST(HwmonFamilies, NamedScaledAndTypedAsTheExporterShowsThem) {
  const struct {
    std::string_view kind, property;
    bool has_bare;
    double file;
    std::string_view family;
    double shown;
    MetricType type = MetricType::kGauge;
  } cases[] = {
      {"temp", "input", false, 52375, "node_hwmon_temp_celsius", 52.375},
      {"temp", "crit_hyst", false, 90000, "node_hwmon_temp_crit_hyst_celsius", 90},
      {"temp", "crit_alarm", false, 12345, "node_hwmon_temp_crit_alarm_celsius", 12.345},
      {"temp", "type", false, 4, "node_hwmon_temp_type", 4},
      {"temp", "alarm", false, 1, "node_hwmon_temp_alarm", 1},
      {"temp", "fault", false, 1, "node_hwmon_temp_fault", 1},
      {"temp", "", false, 1000, "node_hwmon_temp_celsius", 1},
      // Beside a bare temp1, temp1_input keeps its property.
      {"temp", "input", true, 2000, "node_hwmon_temp_input_celsius", 2},
      {"temp", "auto_point1_temp", false, 2000, "node_hwmon_temp_auto_point1_temp_celsius", 2},
      {"in", "input", false, 1040, "node_hwmon_in_volts", 1.04},
      {"in", "min_alarm", false, 1200, "node_hwmon_in_min_alarm_volts", 1.2},
      {"in", "beep", false, 1200, "node_hwmon_in_beep_enabled", 1200},
      {"cpu", "vid", false, 700, "node_hwmon_cpu_vid_volts", 700 * 0.001},
      {"curr", "input", false, 1500, "node_hwmon_curr_amps", 1.5},
      {"curr", "lcrit", false, 1500, "node_hwmon_curr_lcrit_amps", 1.5},
      {"power", "input", false, 2500000, "node_hwmon_power_watt", 2.5},
      {"power", "cap_max", false, 2500000, "node_hwmon_power_cap_max_watt", 2.5},
      {"power", "average_interval", false, 2500000, "node_hwmon_power_average_interval_seconds",
       2500},
      {"power", "accuracy", false, 2500000, "node_hwmon_power_accuracy", 2.5},
      {"power", "alarm", false, 2500000, "node_hwmon_power_alarm", 2500000},
      {"energy", "input", false, 3000000, "node_hwmon_energy_joule_total", 3, MetricType::kCounter},
      {"energy", "max", false, 2000, "node_hwmon_energy_max_joule_total", 0.002,
       MetricType::kCounter},
      {"humidity", "input", false, 45000, "node_hwmon_humidity", 0.045},
      {"humidity", "max", false, 2000, "node_hwmon_humidity_max", 0.002},
      {"fan", "input", false, 1087, "node_hwmon_fan_rpm", 1087},
      {"fan", "min", false, 300, "node_hwmon_fan_min_rpm", 300},
      {"fan", "target", false, 900, "node_hwmon_fan_target_rpm", 900},
      {"fan", "pulses", false, 2, "node_hwmon_fan_pulses", 2},
      {"fan", "div", false, 900, "node_hwmon_fan_div", 900},
      {"fan", "enable", false, 2000, "node_hwmon_fan_enable", 2000},
      {"fan", "", false, 500, "node_hwmon_fan", 500},
      {"pwm", "", false, 128, "node_hwmon_pwm", 128},
      {"pwm", "auto_point1_pwm", false, 2000, "node_hwmon_pwm_auto_point1_pwm", 2000},
      {"pwm", "beep", false, 2000, "node_hwmon_pwm_beep_enabled", 2000},
      {"intrusion", "alarm", false, 1, "node_hwmon_intrusion_alarm", 1},
      {"intrusion", "", false, 9, "node_hwmon_intrusion", 9},
      {"beep_enable", "", false, 1, "node_hwmon_beep_enabled", 1},
      {"update_interval", "", false, 1000, "node_hwmon_update_interval_seconds", 1},
      {"vrm", "", false, 100, "node_hwmon_voltage_regulator_version", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::string(c.property));
    const HwmonFamily f = HwmonFamilyOf(c.kind, c.property, c.has_bare);
    EXPECT_EQ(f.name, c.family);
    EXPECT_EQ(c.file * f.scale, c.shown) << "the exporter's value, to the last bit";
    EXPECT_EQ(f.type, c.type);
    EXPECT_FALSE(f.help.empty());
  }
}

// What a collector wrote, replayed into a writer, is what it writes into the writer itself.
TEST(RecordedFamilies, ReplayIsTheSameAnswer) {
  const stat::Sources sources{RootsBelow(FixturePath("desktop-sensors")), nullptr};
  const ScrapeInput input(sources, "");
  for (const Collector& c : Collectors()) {
    if (c.reads != Reads::kDevices) continue;
    SCOPED_TRACE(c.name);
    std::string direct, replayed;
    TextWriter direct_writer(direct);
    c.collect(input, direct_writer);
    RecordedFamilies recorded;
    c.collect(input, recorded);
    TextWriter replay_writer(replayed);
    recorded.ReplayInto(replay_writer);
    EXPECT_EQ(replayed, direct);
  }
  // Integers, suffixes and a family without series come through as written.
  RecordedFamilies recorded;
  recorded.Family("empty", "h", MetricType::kGauge);
  recorded.Family("lat", "h", MetricType::kSummary);
  recorded.Series({{"quantile", "0.5"}}, 0.25);
  recorded.SuffixedSeries("_count", {}, 4);
  recorded.Family("n", "h\\", MetricType::kCounter);
  recorded.Series({{"a", "x\ny"}}, std::uint64_t{18446744073709551615u});
  EXPECT_TRUE(recorded.HasFamily("empty"));
  EXPECT_FALSE(recorded.HasFamily("lat_count"));
  std::string out;
  TextWriter w(out);
  recorded.ReplayInto(w);
  EXPECT_TRUE(w.HasFamily("empty"));
  EXPECT_EQ(out,
            "# HELP lat h\n# TYPE lat summary\nlat{quantile=\"0.5\"} 0.25\nlat_count 4\n"
            "# HELP n h\\\\\n# TYPE n counter\nn{a=\"x\\ny\"} 18446744073709551615\n");
}

// A sensor chip whose reads hang: the scrape goes on without its families, says so in
// node_scrape_collector_success, and gets them again once the hung read has returned.
TEST(DeviceCollectors, AHungSourceFailsAloneAndComesBack) {
  const probes::common::BoundedCalls calls(50ms);
  auto gate = std::make_shared<Gate>();
  // A read of the chip that hangs, as a wedged bus holds it, from an earlier scrape.
  ASSERT_EQ(calls.Call("hwmon", [gate] { gate->Wait(); }), probes::common::CallOutcome::kTimedOut);

  const stat::Sources sources{RootsBelow(FixturePath("desktop-sensors")), nullptr};
  ScrapeOptions options;
  options.excluded = {"filesystem"};  // no statfs here
  options.device_calls = &calls;
  std::string out;
  {
    TextWriter w(out);
    AppendScrape(w, sources, options);
  }
  EXPECT_EQ(out.find("node_hwmon_"), std::string::npos) << out;
  EXPECT_NE(out.find("node_scrape_collector_success{collector=\"hwmon\"} 0\n"), std::string::npos);
  EXPECT_NE(out.find("node_scrape_collector_success{collector=\"cpufreq\"} 1\n"),
            std::string::npos);
  EXPECT_NE(out.find("node_cpu_scaling_frequency_hertz{cpu=\"3\"} 1400000000\n"),
            std::string::npos);

  gate->Open();
  ASSERT_TRUE(orbisk::testing::WaitFor([&] {
    out.clear();
    TextWriter w(out);
    AppendScrape(w, sources, options);
    return out.find("node_scrape_collector_success{collector=\"hwmon\"} 1\n") != std::string::npos;
  }));
  EXPECT_NE(
      out.find("node_hwmon_temp_celsius{chip=\"platform_nct6775_656\",sensor=\"temp1\"} 38\n"),
      std::string::npos);
}

// The filesystems' statfs calls run in the device collectors' batch, each bounded on its own: a
// hung mount point alone is missing (with its device error), the others and the device groups
// are there, and it comes back once its call has returned.
TEST(DeviceCollectors, StatfsCallsRunInTheBatchAndAHungOneFailsAlone) {
  TempTree tree;
  tree.Write("proc/1/mounts",
             "/dev/vda1 / ext4 rw 0 0\n"
             "server:/export /hung nfs rw 0 0\n"
             "scratch /scratch tmpfs rw 0 0\n");
  tree.Write("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
  tree.Write("sys/class/thermal/thermal_zone0/temp", "41000\n");
  auto gate = std::make_shared<Gate>();
  const probes::disk::BoundedUsage usage([gate](const char* path, struct ::statfs* out) {
    if (std::string_view(path) == "/hung") gate->Wait();
    *out = {};
    out->f_bsize = 4096;
    out->f_frsize = 4096;
    out->f_blocks = 100;
    out->f_bfree = 40;
    out->f_bavail = 30;
    return 0;
  });
  stat::Sources sources{RootsBelow(tree.root()), [](const std::vector<std::string>&) {
                          ADD_FAILURE() << "the statfs calls went to their own helper";
                          return std::vector<Result<probes::disk::UsageStat>>{};
                        }};
  sources.usage_pieces = [&usage](const std::vector<std::string>& paths) {
    return usage.Pieces(paths);
  };
  const probes::common::BoundedCalls calls(50ms);
  ScrapeOptions options;
  options.device_calls = &calls;
  auto scrape = [&] {
    std::string out;
    TextWriter w(out);
    AppendScrape(w, sources, options);
    return out;
  };
  auto has = [](const std::string& out, const std::string& line) {
    return out.find(line + "\n") != std::string::npos;
  };
  const std::string hung_error =
      "node_filesystem_device_error{device=\"server:/export\",fstype=\"nfs\",mountpoint="
      "\"/hung\"} ";
  for (int round = 0; round < 2; ++round) {  // abandoned at the limit, then stuck
    SCOPED_TRACE(round);
    const auto start = std::chrono::steady_clock::now();
    const std::string out = scrape();
    EXPECT_LT(std::chrono::steady_clock::now() - start, orbisk::testing::Scaled(2s));
    EXPECT_TRUE(has(out, hung_error + "1")) << out;
    EXPECT_TRUE(has(out,
                    "node_filesystem_size_bytes{device=\"scratch\",fstype=\"tmpfs\","
                    "mountpoint=\"/scratch\"} 409600"))
        << out;
    EXPECT_TRUE(has(out, "node_scrape_collector_success{collector=\"filesystem\"} 1"));
    EXPECT_TRUE(has(out, "node_thermal_zone_temp{type=\"x86_pkg_temp\",zone=\"0\"} 41"));
  }
  gate->Open();
  EXPECT_TRUE(orbisk::testing::WaitFor([&] { return has(scrape(), hung_error + "0"); }));
}

// Scrapes side by side, as the pool runs them: each gets every group of devices whole, read on
// helpers beside its own reads of the files (the tree has no network interfaces: netclass fails
// there).
TEST(DeviceCollectors, ConcurrentScrapesEachGetTheirFamilies) {
  const stat::Sources sources{RootsBelow(FixturePath("desktop-sensors")), nullptr};
  ScrapeOptions options;
  options.excluded = {"filesystem"};
  std::vector<std::string> outs(4);
  std::vector<std::thread> threads;
  for (std::string& out : outs) {
    threads.emplace_back([&] {
      TextWriter w(out);
      AppendScrape(w, sources, options);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& out : outs) {
    for (std::string_view group : {"thermal_zone", "hwmon", "cpufreq"}) {
      EXPECT_NE(
          out.find("node_scrape_collector_success{collector=\"" + std::string(group) + "\"} 1\n"),
          std::string::npos)
          << group;
    }
    EXPECT_NE(
        out.find("node_hwmon_temp_celsius{chip=\"platform_nct6775_656\",sensor=\"temp1\"} 38\n"),
        std::string::npos);
  }
}

}  // namespace
}  // namespace orbisk::stat::metrics
