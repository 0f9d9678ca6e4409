#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::host {

/// The kernel clock's discipline as adjtimex(2) reports it, in the units of the call: offset
/// and PPS jitter in microseconds (nanoseconds when `nano`), frequencies in parts per million
/// with a 16-bit fraction, errors and tick in microseconds.
struct TimexStat {
  bool nano = false;    ///< STA_NANO: offset and jitter in nanoseconds
  bool synced = false;  ///< the call did not answer TIME_ERROR
  std::int64_t offset = 0, freq = 0, maxerror = 0, esterror = 0, constant = 0, tick = 0;
  std::int64_t ppsfreq = 0, jitter = 0, shift = 0, stabil = 0;
  std::int64_t jitcnt = 0, calcnt = 0, errcnt = 0, stbcnt = 0, tai = 0;
  int status = 0;
};

/// Reads the clock's state with adjtimex (changing nothing). Not below any root: the clock is
/// the kernel's, shared by every container.
Result<TimexStat> Timex();

/// The local time zone now: its abbreviation ("UTC", "CET") and offset east of UTC in seconds.
struct TimeZoneStat {
  std::string name;
  long offset_seconds = 0;
};
Result<TimeZoneStat> LocalTimeZone();

/// One clock source device of roots.Sys("devices/system/clocksource"): its number
/// ("clocksource0" is "0"), the sources it offers, and the one in use.
struct ClocksourceStat {
  std::string device;
  std::vector<std::string> available;
  std::string current;
};

/// Splits "tsc hpet acpi_pm \n" into its names.
std::vector<std::string> ParseClocksourceList(std::string_view text);

/// Every clocksource<N> folder in name order; fails when the folder cannot be listed or a
/// device's files cannot be read.
Result<std::vector<ClocksourceStat>> ReadClocksources(const common::HostPaths& roots);

}  // namespace orbisk::probes::host
