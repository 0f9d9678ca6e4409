#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::host {

/// The kernel's load averages: runnable and uninterruptible tasks, averaged over 1, 5 and 15
/// minutes.
struct LoadAvgStat {
  double Load1 = 0;
  double Load5 = 0;
  double Load15 = 0;
};

/// Reads roots.Proc("loadavg"). Fails with the read error, "wrong loadavg format" for a file with
/// fewer than three fields, or the number parser's error.
Result<LoadAvgStat> LoadAvg(const common::HostPaths& roots);

/// Tasks running, and tasks blocked waiting for I/O, at this moment.
struct ProcsStat {
  std::uint64_t Running = 0;
  std::uint64_t Blocked = 0;
};

/// Reads the procs_running and procs_blocked lines of roots.Proc("stat"). Fails with the read
/// error, the number parser's error, or "could not find procs_running" (or procs_blocked).
Result<ProcsStat> Procs(const common::HostPaths& roots);

namespace detail {

/// The first three fields of the loadavg file.
Result<LoadAvgStat> parseLoadAvg(std::string_view text);

/// Collects procs_running and procs_blocked from the lines of the stat file, one at a time.
class ProcsParser {
 public:
  /// Takes one line; false once both figures are in or one failed to parse (stop reading).
  bool Line(std::string_view line);
  /// The figures, or the first error; a figure never seen is an error.
  Result<ProcsStat> Finish() const;

 private:
  ProcsStat out_;
  bool running_ = false, blocked_ = false;
  Error err_;
};

}  // namespace detail

}  // namespace orbisk::probes::host
