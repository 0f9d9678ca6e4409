/*
 * Turns two counter samples into busy fractions and byte rates. Both functions pair entries by
 * index up to the shorter sample, store a figure for each pair and add the same differences to
 * running sums, from which the aggregates come after the loop. Neither keeps state between calls.
 */
#include "stat/window.hpp"

#include <algorithm>

namespace orbisk::stat {

CpuSection ComputeCpu(const std::vector<probes::cpu::TimesStat>& first,
                      const std::vector<probes::cpu::TimesStat>& second) {
  CpuSection cpu;
  const std::size_t paired = std::min(first.size(), second.size());
  cpu.single.reserve(paired);
  double sum_idle = 0.0;
  double sum_total = 0.0;
  for (std::size_t i = 0; i < paired; ++i) {
    const double idle = second[i].Idle - first[i].Idle;
    const double total = second[i].Total() - first[i].Total();
    // Idle up 30 while the total rose 40 gives 1 - 30/40 = 0.25 busy.
    cpu.single.push_back(1.0 - idle / total);
    sum_idle += idle;
    sum_total += total;
  }
  // Weighted by each processor's total: idle 30 of 40 and 0 of 10 give 1 - 30/50 = 0.4, not the
  // mean of 0.25 and 1.
  cpu.multi = 1.0 - sum_idle / sum_total;
  return cpu;
}

NetSection ComputeNet(const std::vector<probes::net::IOCountersStat>& first,
                      const std::vector<probes::net::IOCountersStat>& second) {
  NetSection net;
  std::uint64_t sum_in = 0;
  std::uint64_t sum_out = 0;
  std::uint64_t total_in = 0;
  std::uint64_t total_out = 0;
  const std::size_t paired = std::min(first.size(), second.size());
  for (std::size_t j = 0; j < paired; ++j) {
    const auto& a = first[j];
    const auto& b = second[j];
    const std::uint64_t in = b.BytesRecv - a.BytesRecv;  // unsigned: wraps like the counters
    const std::uint64_t out = b.BytesSent - a.BytesSent;
    // A later interface of the same name replaces the earlier one's entry.
    net.devices[b.Name] =
        InterfaceFigures{Rates{2 * static_cast<double>(in), 2 * static_cast<double>(out)},
                         Totals{b.BytesRecv, b.BytesSent}};
    if (b.Name == "lo") continue;
    // Summed per sample entry, so two interfaces sharing a name both count although the map keeps
    // one.
    sum_in += in;
    sum_out += out;
    total_in += b.BytesRecv;
    total_out += b.BytesSent;
  }
  net.delta = Rates{2 * static_cast<double>(sum_in), 2 * static_cast<double>(sum_out)};
  net.total = Totals{total_in, total_out};
  return net;
}

}  // namespace orbisk::stat
