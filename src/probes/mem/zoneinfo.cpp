#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"
#include "probes/mem/detail.hpp"

namespace orbisk::probes::mem::detail {
namespace {

using U64 = std::uint64_t;

// The smaller of the two, taken in floating point (exact below 2^53 bytes).
U64 minAsDouble(U64 a, U64 b) {
  return static_cast<U64>(std::min(static_cast<double>(a), static_cast<double>(b)));
}

}  // namespace

std::uint64_t availableFromZoneinfo(const VirtualMemoryStat& ret, const VirtualMemoryExStat& retEx,
                                    const std::vector<std::string>& zoneinfo,
                                    std::uint64_t page_size) {
  // Sum the low watermark of every zone ("        low      5811"), in pages.
  U64 low_pages = 0;
  for (std::string_view line : zoneinfo) {
    std::array<std::string_view, 2> fields;
    if (common::FieldsInto(line, fields) < 2 || !fields[0].starts_with("low")) continue;
    auto pages = common::ParseUint64(fields[1]);
    if (!pages.err) low_pages += pages.value;
  }
  const U64 watermark_low = low_pages * page_size;

  // The kernel's own rule: free memory above the watermarks, plus the page cache and the
  // reclaimable slab less what reclaiming them would cost (half, at most the watermark).
  U64 page_cache = retEx.ActiveFile + retEx.InactiveFile;
  page_cache -= minAsDouble(page_cache / 2, watermark_low);
  const U64 reclaimable = ret.SReclaimable - minAsDouble(ret.SReclaimable / 2, watermark_low);
  // Subtract the watermark last: when it exceeds everything else the result is 0, not a wrap.
  return MinusOrZero(ret.Free + page_cache + reclaimable, watermark_low);
}

std::uint64_t pageSize() {
  long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<U64>(size) : 4096;
}

std::uint64_t calcuateAvailVmem(const common::HostPaths& roots, const VirtualMemoryStat& ret,
                                const VirtualMemoryExStat& retEx) {
  auto lines = common::ReadLines(roots.Proc("zoneinfo"));
  if (lines.err) return ret.Free + ret.Cached;
  return availableFromZoneinfo(ret, retEx, lines.value, pageSize());
}

}  // namespace orbisk::probes::mem::detail
