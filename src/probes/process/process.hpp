#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orbisk::probes::process {

/// The agent's own process: what it costs the machine.
struct SelfStat {
  double CPUSeconds = 0;              ///< user and system time since it started
  std::uint64_t ResidentBytes = 0;    ///< resident set size
  std::uint64_t VirtualBytes = 0;     ///< size of the address space
  std::uint64_t OpenFDs = 0;          ///< open file descriptors
  std::uint64_t MaxFDs = 0;           ///< the soft limit on open file descriptors
  std::uint64_t MaxVirtualBytes = 0;  ///< the soft limit on the address space (RLIMIT_AS)
  double StartTime = 0;               ///< when it started, in seconds since the Unix epoch
};

/// Reads /proc/self/stat and lists /proc/self/fd. These describe the agent rather than the host,
/// so they are read below the agent's own /proc, never below the host roots. Fails with the read
/// or listing error, or with "wrong stat format" for a stat line that does not parse.
Result<SelfStat> Self();

namespace detail {

/// The figures of a /proc/<pid>/stat line, times in seconds.
struct PidStat {
  double UserSeconds = 0;
  double SystemSeconds = 0;
  double StartSinceBoot = 0;  ///< seconds from boot to the process's start
  std::uint64_t VirtualBytes = 0;
  std::uint64_t ResidentPages = 0;
};

/// Parses a /proc/<pid>/stat line with `tick_rate` clock ticks per second. The command name in
/// parentheses may hold blanks and parentheses itself, so the fields are counted from its last
/// closing parenthesis. Fails with "wrong stat format" or the number parser's error.
Result<PidStat> parsePidStat(std::string_view text, double tick_rate);

/// The entries of a /proc/<pid>/fd folder, less the descriptor that lists them; on a procfs that
/// gives the count as the folder's size, that size.
Result<std::uint64_t> countOpenFDs(const std::string& fd_dir);

/// Self below the given proc root.
Result<SelfStat> readSelf(const std::string& proc_root);

}  // namespace detail

}  // namespace orbisk::probes::process
