#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::kernel {

/// One file of /proc/pressure (Documentation/accounting/psi.rst): the total stall time in
/// microseconds of the "some" line, and of the "full" line where there is one.
struct PressureStat {
  std::uint64_t some_us = 0;
  std::optional<std::uint64_t> full_us;
};

/// Parses "some avg10=0.00 avg60=0.00 avg300=0.00 total=N" and the "full" line. Fails when
/// there is no "some" line with a total, or a total is not a number.
Result<PressureStat> ParsePressure(std::string_view text);

/// roots.Proc("pressure", resource) for "cpu", "memory" or "io". A missing file (a kernel
/// without PSI) fails with the open error.
Result<PressureStat> ReadPressure(const common::HostPaths& roots, std::string_view resource);

/// /proc/sys/fs/file-nr: handles allocated, and the system's maximum.
struct FileNrStat {
  std::uint64_t allocated = 0;
  std::uint64_t maximum = 0;
};

/// Parses "allocated unused maximum" (blank or tab separated).
Result<FileNrStat> ParseFileNr(std::string_view text);
Result<FileNrStat> ReadFileNr(const common::HostPaths& roots);

/// The number a file of one line holds (proc/sys and sysfs values such as "4096\n"), leading
/// and trailing white space ignored.
Result<std::uint64_t> ParseSingleNumber(std::string_view text);

/// The random pool: bits of entropy available, and the pool's size in bits.
struct EntropyStat {
  std::uint64_t available_bits = 0;
  std::uint64_t pool_size_bits = 0;
};

/// roots.Proc("sys/kernel/random/entropy_avail") and ".../poolsize".
Result<EntropyStat> ReadEntropy(const common::HostPaths& roots);

}  // namespace orbisk::probes::kernel
