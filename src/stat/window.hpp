#pragma once

#include <vector>

#include "probes/cpu/cpu.hpp"
#include "probes/net/net.hpp"
#include "stat/document.hpp"

namespace orbisk::stat {

/// Busy fractions from two CPU samples paired by position. Only positions present in both samples
/// are paired, so a processor that vanished between them is left out rather than read past.
/// Nothing is clamped: a processor whose counted total did not advance gives a non-finite value.
CpuSection ComputeCpu(const std::vector<probes::cpu::TimesStat>& first,
                      const std::vector<probes::cpu::TimesStat>& second);

/// Interface rates and totals from two samples paired by position (names taken from the second
/// sample). Differences wrap modulo 2^64; the factor 2 turns the 500 ms window into seconds; "lo"
/// gets its entry but stays out of the aggregates.
NetSection ComputeNet(const std::vector<probes::net::IOCountersStat>& first,
                      const std::vector<probes::net::IOCountersStat>& second);

}  // namespace orbisk::stat
