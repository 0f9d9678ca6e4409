#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::mem {

/// System memory in bytes (page counts for the huge-page totals), from HostProc("meminfo").
struct VirtualMemoryStat {
  std::uint64_t Total = 0;
  std::uint64_t Available = 0;  // the kernel's estimate, or ours on kernels without one
  std::uint64_t Used = 0;       // Total - Free - Buffers - Cached, never below 0
  double UsedPercent = 0;       // 0 when Total is 0
  std::uint64_t Free = 0;
  std::uint64_t Active = 0;
  std::uint64_t Inactive = 0;
  std::uint64_t Wired = 0;    // not a Linux notion: always 0
  std::uint64_t Laundry = 0;  // not a Linux notion: always 0
  std::uint64_t Buffers = 0;
  std::uint64_t Cached = 0;  // page cache plus reclaimable slab
  std::uint64_t Writeback = 0;
  std::uint64_t Dirty = 0;
  std::uint64_t WritebackTmp = 0;
  std::uint64_t Shared = 0;
  std::uint64_t Slab = 0;
  std::uint64_t SReclaimable = 0;
  std::uint64_t SUnreclaim = 0;
  std::uint64_t PageTables = 0;
  std::uint64_t SwapCached = 0;
  std::uint64_t CommitLimit = 0;
  std::uint64_t CommittedAS = 0;
  std::uint64_t HighTotal = 0;
  std::uint64_t HighFree = 0;
  std::uint64_t LowTotal = 0;
  std::uint64_t LowFree = 0;
  std::uint64_t SwapTotal = 0;
  std::uint64_t SwapFree = 0;
  std::uint64_t Mapped = 0;
  std::uint64_t VMallocTotal = 0;
  std::uint64_t VMallocUsed = 0;
  std::uint64_t VMallocChunk = 0;
  std::uint64_t HugePagesTotal = 0;
  std::uint64_t HugePagesFree = 0;
  std::uint64_t HugePageSize = 0;
};

/// Further meminfo figures, used to estimate available memory on kernels without MemAvailable.
struct VirtualMemoryExStat {
  std::uint64_t ActiveFile = 0;
  std::uint64_t InactiveFile = 0;
  std::uint64_t ActiveAnon = 0;
  std::uint64_t InactiveAnon = 0;
  std::uint64_t Unevictable = 0;
};

/// Swap in bytes from the sysinfo call, and paging counters from HostProc("vmstat").
struct SwapMemoryStat {
  std::uint64_t Total = 0;
  std::uint64_t Used = 0;
  std::uint64_t Free = 0;
  double UsedPercent = 0;  // 0 without swap
  std::uint64_t Sin = 0;
  std::uint64_t Sout = 0;
  std::uint64_t PgIn = 0;
  std::uint64_t PgOut = 0;
  std::uint64_t PgFault = 0;
  std::uint64_t PgMajFault = 0;
};

/// Calls f(json_name, member) for every member of the record, in declaration order.
template <class F>
void ForEachField(const VirtualMemoryStat& r, F&& f) {
  f("total", r.Total);
  f("available", r.Available);
  f("used", r.Used);
  f("usedPercent", r.UsedPercent);
  f("free", r.Free);
  f("active", r.Active);
  f("inactive", r.Inactive);
  f("wired", r.Wired);
  f("laundry", r.Laundry);
  f("buffers", r.Buffers);
  f("cached", r.Cached);
  f("writeback", r.Writeback);
  f("dirty", r.Dirty);
  f("writebacktmp", r.WritebackTmp);
  f("shared", r.Shared);
  f("slab", r.Slab);
  f("sreclaimable", r.SReclaimable);
  f("sunreclaim", r.SUnreclaim);
  f("pagetables", r.PageTables);
  f("swapcached", r.SwapCached);
  f("commitlimit", r.CommitLimit);
  f("committedas", r.CommittedAS);
  f("hightotal", r.HighTotal);
  f("highfree", r.HighFree);
  f("lowtotal", r.LowTotal);
  f("lowfree", r.LowFree);
  f("swaptotal", r.SwapTotal);
  f("swapfree", r.SwapFree);
  f("mapped", r.Mapped);
  f("vmalloctotal", r.VMallocTotal);
  f("vmallocused", r.VMallocUsed);
  f("vmallocchunk", r.VMallocChunk);
  f("hugepagestotal", r.HugePagesTotal);
  f("hugepagesfree", r.HugePagesFree);
  f("hugepagesize", r.HugePageSize);
}

/// Calls f(json_name, member) for every member of the record, in declaration order.
template <class F>
void ForEachField(const SwapMemoryStat& r, F&& f) {
  f("total", r.Total);
  f("used", r.Used);
  f("free", r.Free);
  f("usedPercent", r.UsedPercent);
  f("sin", r.Sin);
  f("sout", r.Sout);
  f("pgin", r.PgIn);
  f("pgout", r.PgOut);
  f("pgfault", r.PgFault);
  f("pgmajfault", r.PgMajFault);
}

/// Reads roots.Proc("meminfo"), and roots.Proc("zoneinfo") when the kernel gives no MemAvailable,
/// the roots the environment names at the call unless given. An unreadable meminfo gives a record
/// of zeros; a known key whose value is not a number fails with the number parser's error and no
/// record. Safe to call from several threads at once.
Result<VirtualMemoryStat> VirtualMemory(
    const common::HostPaths& roots = common::HostPaths::FromEnvironment());

/// One meminfo figure under the kernel's own name, as the kernel gives it: before VirtualMemory
/// adds, estimates or derives anything.
struct MeminfoField {
  std::string_view Name;    ///< the key: "MemTotal", "Active(file)", "HugePages_Total", ...
  std::uint64_t Value = 0;  ///< bytes, or a count where Bytes is false
  bool Bytes = true;        ///< false for the huge-page totals, which are page counts
};

/// The figures of roots.Proc("meminfo") that VirtualMemory reads, those the file holds, in a
/// fixed order. Fails with the open error, or with the number parser's error for a figure that
/// is not a number.
Result<std::vector<MeminfoField>> MeminfoFields(const common::HostPaths& roots);

/// Swap from the sysinfo call (its error when that fails) and the paging counters of
/// roots.Proc("vmstat") (the roots the environment names at the call unless given), which stay 0
/// when the file cannot be read.
Result<SwapMemoryStat> SwapMemory(
    const common::HostPaths& roots = common::HostPaths::FromEnvironment());

}  // namespace orbisk::probes::mem
