/*
 * Builds the host record from system calls, procfs, sysfs and etc files, with further helpers
 * supplying the platform, virtualization, boot time and process count. Info runs the steps one
 * after another and stops at the first error it checks, so a caller gets either a whole record or
 * an empty one. The host name comes from uname with a procfs file behind it, and the host ID from
 * the first of three sources that yields a usable value. Nothing is kept here between calls.
 */
#include "probes/host/host_linux.hpp"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ascii.hpp"
#include "probes/common/files.hpp"
#include "probes/common/host_roots.hpp"
#include "probes/common/text.hpp"
#include "probes/host/boot_time.hpp"
#include "probes/host/host.hpp"
#include "probes/host/num_procs.hpp"
#include "probes/host/platform.hpp"
#include "probes/host/virtualization.hpp"

namespace orbisk::probes::host {
namespace detail {

Result<std::string> hostnameFrom(bool uname_ok, std::string_view node,
                                 const std::string& fallback_path) {
  // The uname node name holds at most 64 bytes; a longer name is only complete in procfs.
  if (uname_ok && !node.empty() && node.size() < 64) return {std::string(node), {}};
  // An open or read interrupted by a signal reports EINTR without having done its work, so both
  // loops simply try again; other errors end the call.
  int fd;
  do {
    fd = ::open(fallback_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {"", Error::FromErrno("open", fallback_path, errno)};
  char buf[512];
  ssize_t got;
  do {
    got = ::read(fd, buf, sizeof buf);
  } while (got < 0 && errno == EINTR);
  // close may overwrite errno, so the read's error is saved before the descriptor is released.
  const int read_errno = errno;
  ::close(fd);
  if (got < 0) return {"", Error::FromErrno("read", fallback_path, read_errno)};
  std::string name(buf, static_cast<std::size_t>(got));
  // Only one newline is dropped: "web1\n" becomes "web1". An empty file gives an empty name
  // without an error.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return {std::move(name), {}};
}

Result<std::string> hostname() {
  struct ::utsname uts;
  const bool ok = ::uname(&uts) == 0;
  // The length is bounded by the field, so a node name without a zero byte is not read past its
  // end. When uname fails, its error is not reported; the fallback file decides the outcome.
  std::string_view node =
      ok ? std::string_view(uts.nodename, ::strnlen(uts.nodename, sizeof uts.nodename))
         : std::string_view();
  return hostnameFrom(ok, node, std::string(kProcHostnamePath));
}

}  // namespace detail

namespace {

// The first line of a file, or empty when it cannot be read or has none.
std::string FirstLine(const std::string& path) {
  auto lines = common::ReadLines(path);
  if (lines.err || lines.value.empty()) return "";
  return lines.value.front();
}

}  // namespace

Result<std::string> HostID() {
  // Only root may read product_uuid; elsewhere it exists but fails, and the next source is used.
  if (std::string uuid_path = common::HostSys("class/dmi/id/product_uuid");
      common::PathExists(uuid_path)) {
    if (std::string uuid = FirstLine(uuid_path); !uuid.empty()) return {base::ToLower(uuid), {}};
  }
  // Any length other than 32 moves on to boot_id. The four hyphens make 36 characters:
  // "0123456789abcdef0123456789abcdef" becomes "01234567-89ab-cdef-0123-456789abcdef". Letter case
  // is kept here, unlike in the other two sources.
  if (std::string id = FirstLine(common::HostEtc("machine-id")); id.size() == 32) {
    std::string out;
    out.reserve(36);
    out.append(id, 0, 8).append("-").append(id, 8, 4).append("-").append(id, 12, 4);
    out.append("-").append(id, 16, 4).append("-").append(id, 20, 12);
    return {std::move(out), {}};
  }
  if (std::string boot_id = FirstLine(common::HostProc("sys/kernel/random/boot_id"));
      !boot_id.empty()) {
    return {base::ToLower(boot_id), {}};
  }
  return {"", {}};
}

Result<std::uint64_t> Uptime() {
  struct ::sysinfo info;
  if (::sysinfo(&info) != 0) return {0, Error::FromErrno("sysinfo", "", errno)};
  return {static_cast<std::uint64_t>(info.uptime), {}};
}

Result<InfoStat> Info() {
  InfoStat info;
  info.OS = "linux";

  auto name = detail::hostname();
  // Error returns carry a fresh InfoStat, so fields filled by earlier steps do not leak out with
  // the error.
  if (name.err) return {InfoStat{}, name.err};
  info.Hostname = std::move(name.value);

  auto platform = PlatformInformation().value;
  info.Platform = std::move(platform.platform);
  info.PlatformFamily = std::move(platform.family);
  info.PlatformVersion = std::move(platform.version);

  auto kernel_version = KernelVersion();
  if (kernel_version.err) return {InfoStat{}, kernel_version.err};
  info.KernelVersion = std::move(kernel_version.value);

  auto kernel_arch = KernelArch();
  if (kernel_arch.err) return {InfoStat{}, kernel_arch.err};
  info.KernelArch = std::move(kernel_arch.value);

  auto virt = Virtualization().value;
  info.VirtualizationSystem = std::move(virt.system);
  info.VirtualizationRole = std::move(virt.role);

  auto boot_time = BootTime();
  if (boot_time.err) return {InfoStat{}, boot_time.err};
  info.BootTime = boot_time.value;

  auto uptime = Uptime();
  if (uptime.err) return {InfoStat{}, uptime.err};
  info.Uptime = uptime.value;

  auto procs = NumProcs();
  if (procs.err) return {InfoStat{}, procs.err};
  info.Procs = procs.value;

  info.HostID = HostID().value;
  return {std::move(info), {}};
}

}  // namespace orbisk::probes::host
