#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::cpu {

/// The frequency files of a processor's cpufreq folder (Documentation/admin-guide/pm/cpufreq.rst),
/// each in kHz: the hardware's current, highest and lowest frequency (cpuinfo_*) and the current
/// frequency and limits of the scaling policy (scaling_*).
enum CpufreqFigure : std::size_t {
  kCpuinfoCurFreq,
  kCpuinfoMaxFreq,
  kCpuinfoMinFreq,
  kScalingCurFreq,
  kScalingMaxFreq,
  kScalingMinFreq,
  kCpufreqFigures,
};

/// The file names of the figures, in CpufreqFigure order.
extern const std::array<std::string_view, kCpufreqFigures> kCpufreqFiles;

/// One processor: its number as its folder gives it ("12" for cpu12) and the figures whose
/// files could be read.
struct CpufreqStat {
  std::string cpu;
  std::array<std::optional<std::uint64_t>, kCpufreqFigures> khz{};
};

/// The text of a frequency file: decimal kHz, white space around it allowed. Nothing for any
/// other text (a sign, a fraction, a value out of range).
std::optional<std::uint64_t> ParseCpufreqKhz(std::string_view text);

/// Every processor folder "cpuN" of roots.Sys("devices/system/cpu") that has a cpufreq folder,
/// by number. That folder is most often a link to a policy folder (cpufreq/policyN) that
/// several processors may share; each policy is read once. A figure whose file is missing or
/// unreadable is left out (cpuinfo_cur_freq is for root alone); one that holds no number is
/// left out too and fails the read, with every other figure. No processor folder, or none with
/// cpufreq (a virtual machine), gives none and no failure.
Result<std::vector<CpufreqStat>> ReadCpufreq(const common::HostPaths& roots);

}  // namespace orbisk::probes::cpu
