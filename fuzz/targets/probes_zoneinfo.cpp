// The estimate of available memory from zoneinfo's low watermarks, for kernels without
// MemAvailable: the first bytes give the meminfo figures and the page size, the rest is zoneinfo.
// fuzz-seeds: proc/zoneinfo
// fuzz-max-len: 16384

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/mem/detail.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mem = orbisk::probes::mem;
  // Seeds are plain zoneinfo files, so the figures come from the end of the input.
  FuzzedDataProvider in(data, size);
  mem::VirtualMemoryStat ret;
  mem::VirtualMemoryExStat ex;
  ret.Free = in.ConsumeIntegral<std::uint64_t>();
  ret.SReclaimable = in.ConsumeIntegral<std::uint64_t>();
  ex.ActiveFile = in.ConsumeIntegral<std::uint64_t>();
  ex.InactiveFile = in.ConsumeIntegral<std::uint64_t>();
  const std::uint64_t page_size = std::uint64_t{1} << in.ConsumeIntegralInRange(0, 20);
  const std::string rest = in.ConsumeRemainingBytesAsString();
  const auto zoneinfo = orbisk::fuzz::Lines(rest);

  const std::uint64_t avail = mem::detail::availableFromZoneinfo(ret, ex, zoneinfo, page_size);
  // Without any watermark nothing is held back from the page cache or the slab.
  bool any_low = false;
  for (const std::string& line : zoneinfo) any_low |= line.find("low") != std::string::npos;
  if (!any_low) {
    FUZZ_CHECK(avail == ret.Free + ex.ActiveFile + ex.InactiveFile + ret.SReclaimable);
  }
  return 0;
}
