#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::cpu {

/// Cumulative CPU times of one processor, or of all together, in seconds since boot.
struct TimesStat {
  std::string CPU;  // "cpu0", "cpu1", ...; "cpu-total" for the aggregate
  double User = 0;
  double System = 0;
  double Idle = 0;
  double Nice = 0;
  double Iowait = 0;
  double Irq = 0;
  double Softirq = 0;
  double Steal = 0;
  double Guest = 0;
  double GuestNice = 0;

  /// All time spent, busy or idle. Guest time is already counted in User and Nice by the
  /// kernel, so Guest and GuestNice are left out.
  double Total() const;
};

/// Reads roots.Proc("stat"), the roots the environment names at the call unless given. With
/// `perProcessor` one record per processor line in file order, otherwise at most one record,
/// "cpu-total". Never fails: a missing file or a line that does not parse only makes the list
/// shorter. Safe to call from several threads at once.
Result<std::vector<TimesStat>> Times(
    bool perProcessor, const common::HostPaths& roots = common::HostPaths::FromEnvironment());

}  // namespace orbisk::probes::cpu
