#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/host/lsb.hpp"

namespace orbisk::probes::host {

/// Who the machine is, what it runs and how long it has been up.
struct InfoStat {
  std::string Hostname;
  std::uint64_t Uptime = 0;    ///< seconds since boot, as sysinfo counts them
  std::uint64_t BootTime = 0;  ///< seconds since the Unix epoch
  std::uint64_t Procs = 0;     ///< number of processes
  std::string OS;              ///< always "linux"
  std::string Platform;
  std::string PlatformFamily;
  std::string PlatformVersion;
  std::string KernelVersion;  ///< the kernel release
  std::string KernelArch;     ///< the machine hardware name
  std::string VirtualizationSystem;
  std::string VirtualizationRole;
  std::string HostID;
};

/// Calls f(jsonName, member) for every member of the record, in declaration order.
template <class F>
void ForEachField(const InfoStat& r, F&& f) {
  f("hostname", r.Hostname);
  f("uptime", r.Uptime);
  f("bootTime", r.BootTime);
  f("procs", r.Procs);
  f("os", r.OS);
  f("platform", r.Platform);
  f("platformFamily", r.PlatformFamily);
  f("platformVersion", r.PlatformVersion);
  f("kernelVersion", r.KernelVersion);
  f("kernelArch", r.KernelArch);
  f("virtualizationSystem", r.VirtualizationSystem);
  f("virtualizationRole", r.VirtualizationRole);
  f("hostid", r.HostID);
}

/// The host record, filled afresh on every call from the files below `roots` (the roots the
/// environment names at the call unless given); only the virtualization answer is kept for the
/// life of the process. The first failing step ends the call with its error unchanged: the host
/// name, the kernel version and architecture, the boot time, the uptime, the process count.
/// Platform, virtualization and host ID never fail. lsb_release runs through `run_lsb_release`
/// when given (see PlatformInformation). Thread-safe.
Result<InfoStat> Info(const common::HostPaths& roots = common::HostPaths::FromEnvironment(),
                      const LsbRunner& run_lsb_release = {});

/// A stable machine identifier: the DMI product_uuid (lower case), else the etc root's
/// machine-id as 8-4-4-4-12, else the kernel's boot_id (lower case), else empty; below the roots
/// the environment names at the call unless given. Never fails.
Result<std::string> HostID(const common::HostPaths& roots = common::HostPaths::FromEnvironment());

/// Seconds since boot from sysinfo.
Result<std::uint64_t> Uptime();

/// The kernel release from uname.
Result<std::string> KernelVersion();

/// The machine hardware name from uname.
Result<std::string> KernelArch();

/// The kernel's names as uname gives them.
struct UnameStat {
  std::string Sysname;     ///< "Linux"
  std::string Nodename;    ///< the node name, at most 64 bytes
  std::string Release;     ///< the kernel release, as KernelVersion
  std::string Version;     ///< the build: "#1 SMP PREEMPT_DYNAMIC ..."
  std::string Machine;     ///< the hardware name, as KernelArch
  std::string Domainname;  ///< the NIS domain name, "(none)" when none is set
};

/// All of uname's names at once; fails with the call's error.
Result<UnameStat> Uname();

}  // namespace orbisk::probes::host
