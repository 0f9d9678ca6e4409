/*
 * Builds one swap record from two kernel sources: sysinfo supplies the sizes, and the lines of
 * vmstat then go to parseVmstatLine, which writes the paging counters into the same record.
 */
#include <sys/sysinfo.h>

#include <cerrno>
#include <string_view>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/mem/detail.hpp"
#include "probes/mem/mem.hpp"

namespace orbisk::probes::mem {

namespace detail {

SwapMemoryStat swapFromSysinfo(std::uint64_t totalswap, std::uint64_t freeswap,
                               std::uint32_t mem_unit) {
  SwapMemoryStat ret;
  // sysinfo counts in units of mem_unit bytes: 1000 units of 4096 make 4096000 bytes.
  ret.Total = totalswap * mem_unit;
  ret.Free = freeswap * mem_unit;
  ret.Used = MinusOrZero(ret.Total, ret.Free);
  // Without swap the division would be 0/0, a NaN, so the percentage is left as it was built.
  if (ret.Total != 0) {
    ret.UsedPercent = static_cast<double>(ret.Used) / static_cast<double>(ret.Total) * 100;
  }
  return ret;
}

Result<SwapMemoryStat> readSwapMemory(const common::HostPaths& roots) {
  struct ::sysinfo info {};
  if (::sysinfo(&info) != 0) return {{}, Error::FromErrno("sysinfo", "", errno)};
  SwapMemoryStat ret = swapFromSysinfo(info.totalswap, info.freeswap, info.mem_unit);
  // An unreadable vmstat leaves the paging counters at 0.
  common::ForEachLine(roots.Proc("vmstat"), [&ret](std::string_view line) {
    parseVmstatLine(line, ret);
    return true;
  });
  return {ret, {}};
}

}  // namespace detail

Result<SwapMemoryStat> SwapMemory(const common::HostPaths& roots) {
  return detail::readSwapMemory(roots);
}

}  // namespace orbisk::probes::mem
