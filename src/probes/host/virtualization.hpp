#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::host {

/// The virtualization or container system the machine runs in or hosts, and its role in it.
/// system: "xen", "kvm", "vbox", "vmware", "openvz", "linux-vserver", "lxc", "docker", "rkt" or
/// empty; role: "host", "guest" or empty. Either can be set without the other.
struct VirtualizationInfo {
  std::string system;
  std::string role;
  bool operator==(const VirtualizationInfo&) const = default;
};

/// A program that only an lxc host has installed; this path is not re-rooted.
inline constexpr std::string_view kLxcVersionPath = "/usr/bin/lxc-version";

/// The answer for this process: the first detection to complete, below the roots of its call (the
/// roots the environment names at the call unless given), is kept for the life of the process;
/// later calls return it without touching the file system. Never fails. Thread-safe.
Result<VirtualizationInfo> Virtualization(
    const common::HostPaths& roots = common::HostPaths::FromEnvironment());

namespace detail {

/// One detection from the marker files under the proc and etc roots, without the cache. Tests run
/// in order and a later match overwrites what an earlier one set. Missing or unreadable markers
/// only skip their test.
VirtualizationInfo detectVirtualization(const common::HostPaths& roots,
                                        std::string_view lxc_version_path = kLxcVersionPath);

}  // namespace detail

}  // namespace orbisk::probes::host
