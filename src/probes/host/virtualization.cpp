#include "probes/host/virtualization.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/host/os_release.hpp"

namespace orbisk::probes::host {
namespace {

using common::PathExists;
using common::ReadFile;
using common::ReadLines;
using common::StringsContains;

// The lines of a marker file; an unreadable file gives no lines, so it matches nothing.
std::vector<std::string> MarkerLines(const std::string& path) {
  auto lines = ReadLines(path);
  if (lines.err) return {};
  return std::move(lines.value);
}

void Set(VirtualizationInfo& v, std::string_view system, std::string_view role) {
  v.system = system;
  v.role = role;
}

struct Cache {
  std::shared_mutex mutex;
  std::once_flag filled;
  std::optional<VirtualizationInfo> answer;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

namespace detail {

VirtualizationInfo detectVirtualization(const common::HostPaths& roots,
                                        std::string_view lxc_version_path) {
  VirtualizationInfo v;

  if (PathExists(roots.Proc("xen"))) {
    Set(v, "xen", "guest");
    // Only the control domain (dom0) lists control_d among its capabilities.
    std::string caps = roots.Proc("xen/capabilities");
    if (PathExists(caps) && StringsContains(MarkerLines(caps), "control_d")) v.role = "host";
  }

  if (std::string modules = roots.Proc("modules"); PathExists(modules)) {
    auto lines = MarkerLines(modules);
    if (StringsContains(lines, "kvm")) {
      Set(v, "kvm", "host");
    } else if (StringsContains(lines, "vboxdrv")) {
      Set(v, "vbox", "host");
    } else if (StringsContains(lines, "vboxguest")) {
      Set(v, "vbox", "guest");
    } else if (StringsContains(lines, "vmware")) {
      Set(v, "vmware", "guest");
    }
  }

  if (std::string cpuinfo = roots.Proc("cpuinfo"); PathExists(cpuinfo)) {
    auto lines = MarkerLines(cpuinfo);
    if (StringsContains(lines, "QEMU Virtual CPU") ||
        StringsContains(lines, "Common KVM processor") ||
        StringsContains(lines, "Common 32-bit KVM processor")) {
      Set(v, "kvm", "guest");
    }
  }

  // A virtio device says "guest" but not whose.
  if (std::string devices = roots.Proc("bus/pci/devices"); PathExists(devices)) {
    if (StringsContains(MarkerLines(devices), "virtio-pci")) v.role = "guest";
  }

  if (PathExists(roots.Proc("bc/0"))) {
    Set(v, "openvz", "host");
  } else if (PathExists(roots.Proc("vz"))) {
    Set(v, "openvz", "guest");
  }

  // A vserver context shows in the process status, but not whether this is its host.
  if (std::string status = roots.Proc("self/status"); PathExists(status)) {
    auto lines = MarkerLines(status);
    if (StringsContains(lines, "s_context:") || StringsContains(lines, "VxID:")) {
      v.system = "linux-vserver";
    }
  }

  if (std::string environ_path = roots.Proc("1/environ"); PathExists(environ_path)) {
    // The environment is a list of NUL-terminated entries, so search the whole text.
    auto text = ReadFile(environ_path);
    if (!text.err && text.value.find("container=lxc") != std::string::npos) {
      Set(v, "lxc", "guest");
    }
  }

  if (std::string cgroup = roots.Proc("self/cgroup"); PathExists(cgroup)) {
    auto lines = ReadLines(cgroup);
    if (!lines.err) {
      if (StringsContains(lines.value, "lxc")) {
        Set(v, "lxc", "guest");
      } else if (StringsContains(lines.value, "docker")) {
        Set(v, "docker", "guest");
      } else if (StringsContains(lines.value, "machine-rkt")) {
        Set(v, "rkt", "guest");
      } else if (PathExists(std::string(lxc_version_path))) {
        Set(v, "lxc", "host");
      }
    }
  }

  if (PathExists(roots.Etc("os-release"))) {
    if (GetOSRelease(roots).value.platform == "coreos") Set(v, "rkt", "host");
  }

  return v;
}

}  // namespace detail

Result<VirtualizationInfo> Virtualization(const common::HostPaths& roots) {
  Cache& cache = TheCache();
  {
    std::shared_lock lock(cache.mutex);
    if (cache.answer) return {*cache.answer, {}};
  }
  // Racing first calls each detect and return their own answer; only the first offer is kept.
  VirtualizationInfo v = detail::detectVirtualization(roots);
  std::call_once(cache.filled, [&] {
    std::unique_lock lock(cache.mutex);
    cache.answer = v;
  });
  return {v, {}};
}

}  // namespace orbisk::probes::host
