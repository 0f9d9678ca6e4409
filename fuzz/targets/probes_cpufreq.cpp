// The frequency files of cpufreq: a frequency read is the decimal number the text holds,
// white space around it.
// fuzz-seeds: sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq
// fuzz-seeds: sys/devices/system/cpu/cpufreq/policy0/cpuinfo_max_freq
// fuzz-max-len: 256

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "probes/common/text.hpp"
#include "probes/cpu/cpufreq.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  const auto khz = orbisk::probes::cpu::ParseCpufreqKhz(text);
  if (!khz) return 0;
  std::string_view digits = orbisk::probes::common::TrimSpace(text);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  FUZZ_CHECK(digits == std::to_string(*khz));
  return 0;
}
