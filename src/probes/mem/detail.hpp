#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/mem/mem.hpp"

// The readers of the memory probe and their parsers, reached directly by tests and benchmarks.
namespace orbisk::probes::mem::detail {

/// a - b, or 0 where the true difference would be negative.
constexpr std::uint64_t MinusOrZero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

/// The two records that one pass over meminfo fills.
struct MeminfoRecords {
  VirtualMemoryStat mem;
  VirtualMemoryExStat ex;
};

/// The raw meminfo figures, and which of the keys that decide how Available is found were seen.
struct ParsedMeminfo {
  MeminfoRecords records;
  bool has_available = false;
  bool has_active_file = false;
  bool has_inactive_file = false;
  bool has_sreclaimable = false;
  std::uint64_t seen = 0;  ///< bit i: the i-th known key was read
};

/// Stores the known keys of meminfo lines, one line at a time (bytes, or pages for the huge-page
/// counts). A known key whose value is not a number ends the pass with the figures so far and
/// the parser's error.
class MeminfoParser {
 public:
  /// Takes one line; false once a figure has failed to parse (no further line counts).
  bool Line(std::string_view line);
  /// The figures and the parse error, if any.
  Result<ParsedMeminfo> Finish();

 private:
  ParsedMeminfo out_;
  Error err_;
};

/// VirtualMemory below the given roots.
Result<VirtualMemoryStat> readVirtualMemory(const common::HostPaths& roots);

/// Reads roots.Proc("meminfo") and derives Cached, Available, Used and UsedPercent.
Result<MeminfoRecords> fillFromMeminfo(const common::HostPaths& roots);

/// Estimates available memory from the zones' low watermarks in roots.Proc("zoneinfo"), for
/// kernels whose meminfo has no MemAvailable; Free + Cached when zoneinfo cannot be read.
std::uint64_t calcuateAvailVmem(const common::HostPaths& roots, const VirtualMemoryStat& ret,
                                const VirtualMemoryExStat& retEx);

/// The estimate itself, from the lines of zoneinfo and the page size in bytes. Never below 0.
std::uint64_t availableFromZoneinfo(const VirtualMemoryStat& ret, const VirtualMemoryExStat& retEx,
                                    const std::vector<std::string>& zoneinfo,
                                    std::uint64_t page_size);

/// The system's memory page size in bytes.
std::uint64_t pageSize();

/// Swap sizes from the sysinfo figures: sizes in units of `mem_unit` bytes.
SwapMemoryStat swapFromSysinfo(std::uint64_t totalswap, std::uint64_t freeswap,
                               std::uint32_t mem_unit);

/// SwapMemory below the given roots: the paging counters come from roots.Proc("vmstat").
Result<SwapMemoryStat> readSwapMemory(const common::HostPaths& roots);

/// Stores the paging counter of one vmstat line in `ret`; a line that does not parse is ignored.
void parseVmstatLine(std::string_view line, SwapMemoryStat& ret);

}  // namespace orbisk::probes::mem::detail
