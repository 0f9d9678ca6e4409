// Processor frequencies: the cpufreq folders of /sys/devices/system/cpu.
#include <array>

#include "probes/cpu/cpufreq.hpp"
#include "stat/metrics/collector_fns.hpp"

namespace orbisk::stat::metrics::collectors {
namespace {

namespace cpu = probes::cpu;

// Ties a metric to the figure it publishes; the figure also serves as the index into a processor's
// readings.
struct FrequencyFamily {
  cpu::CpufreqFigure figure;
  std::string_view name;
  std::string_view help;
};

// Each row names its figure, so rows can be reordered freely. The length comes from the reader's
// count: with fewer rows than that, the remaining entries would be published with empty names.
constexpr std::array<FrequencyFamily, cpu::kCpufreqFigures> kFamilies{{
    {cpu::kCpuinfoCurFreq, "node_cpu_frequency_hertz",
     "The processor's current frequency as the hardware reports it, in hertz."},
    {cpu::kCpuinfoMaxFreq, "node_cpu_frequency_max_hertz",
     "The processor's highest frequency, in hertz."},
    {cpu::kCpuinfoMinFreq, "node_cpu_frequency_min_hertz",
     "The processor's lowest frequency, in hertz."},
    {cpu::kScalingCurFreq, "node_cpu_scaling_frequency_hertz",
     "The processor's current frequency as its scaling driver sets it, in hertz."},
    {cpu::kScalingMaxFreq, "node_cpu_scaling_frequency_max_hertz",
     "The highest frequency the scaling policy allows, in hertz."},
    {cpu::kScalingMinFreq, "node_cpu_scaling_frequency_min_hertz",
     "The lowest frequency the scaling policy allows, in hertz."},
}};

}  // namespace

bool Cpufreq(const ScrapeInput& in, MetricSink& w) {
  // An error does not stop the loop: whatever processors came with it are still written, and the
  // return value reports the failure at the end.
  const auto processors = cpu::ReadCpufreq(in.roots());
  for (const FrequencyFamily& f : kFamilies) {
    w.Family(f.name, f.help, MetricType::kGauge);
    for (const cpu::CpufreqStat& p : processors.value) {
      // Tests whether a reading is there, not whether it is nonzero; a missing one gives no series
      // instead of a false 0.
      if (const auto& khz = p.khz[f.figure]) {
        // 2400000 kHz becomes 2400000000 Hz. Converting before multiplying keeps the product out
        // of integer arithmetic.
        w.Series({{"cpu", p.cpu}}, static_cast<double>(*khz) * 1000);
      }
    }
  }
  return !processors.err;
}

}  // namespace orbisk::stat::metrics::collectors
