#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace orbisk::probes::host {

/// The machine-wide counters of /proc/stat (proc(5)): context switches, interrupts serviced
/// (the first figure of "intr"), forks since boot ("processes"), tasks running and blocked, and
/// the boot time in seconds since the epoch.
struct StatCounters {
  std::uint64_t ctxt = 0;
  std::uint64_t intr = 0;
  std::uint64_t processes = 0;
  std::uint64_t procs_running = 0;
  std::uint64_t procs_blocked = 0;
  std::uint64_t btime = 0;
};

/// The first line of each name counts. Fails naming the first of them that is missing or not a
/// number.
Result<StatCounters> ParseStatCounters(std::string_view text);

}  // namespace orbisk::probes::host
