/*
 * Assembles the host record by running the separate probes one after another and moving each
 * result into a single InfoStat. A step whose error counts is checked before the next one runs,
 * and a failure returns an empty record, not a half-filled one.
 */
#include <sys/sysinfo.h>

#include <cerrno>

#include "probes/host/boot_time.hpp"
#include "probes/host/host.hpp"
#include "probes/host/num_procs.hpp"
#include "probes/host/platform.hpp"
#include "probes/host/uname.hpp"
#include "probes/host/virtualization.hpp"

namespace orbisk::probes::host {

Result<std::uint64_t> Uptime() {
  struct ::sysinfo info;
  if (::sysinfo(&info) != 0) return {0, Error::FromErrno("sysinfo", "", errno)};
  return {static_cast<std::uint64_t>(info.uptime), {}};
}

Result<InfoStat> Info(const common::HostPaths& roots, const LsbRunner& run_lsb_release) {
  InfoStat info;
  info.OS = "linux";

  auto name = detail::hostname();
  if (name.err) return {InfoStat{}, name.err};
  info.Hostname = std::move(name.value);

  // Only the value is taken, as for virtualization and the host ID below, so these three steps
  // cannot end the call.
  auto platform = PlatformInformation(roots, run_lsb_release).value;
  info.Platform = std::move(platform.platform);
  info.PlatformFamily = std::move(platform.family);
  info.PlatformVersion = std::move(platform.version);

  auto kernel_version = KernelVersion();
  if (kernel_version.err) return {InfoStat{}, kernel_version.err};
  info.KernelVersion = std::move(kernel_version.value);

  auto kernel_arch = KernelArch();
  if (kernel_arch.err) return {InfoStat{}, kernel_arch.err};
  info.KernelArch = std::move(kernel_arch.value);

  auto virt = Virtualization(roots).value;
  info.VirtualizationSystem = std::move(virt.system);
  info.VirtualizationRole = std::move(virt.role);

  // BootTime asks for the virtualization answer again by itself; the answer is kept for the life
  // of the process.
  auto boot_time = BootTime(roots);
  if (boot_time.err) return {InfoStat{}, boot_time.err};
  info.BootTime = boot_time.value;

  // Takes no roots: the figure comes from the running kernel, so with roots that point at a
  // fixture tree it need not agree with the boot time above.
  auto uptime = Uptime();
  if (uptime.err) return {InfoStat{}, uptime.err};
  info.Uptime = uptime.value;

  auto procs = NumProcs(roots);
  if (procs.err) return {InfoStat{}, procs.err};
  info.Procs = procs.value;

  info.HostID = HostID(roots).value;
  return {std::move(info), {}};
}

}  // namespace orbisk::probes::host
