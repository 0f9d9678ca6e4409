#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/host/virtualization.hpp"

namespace orbisk::probes::host {

/// The boot time in seconds since the Unix epoch, below the roots the environment names at the
/// call unless given. Inside an lxc or docker guest the btime line of `roots.Proc("stat")` tells
/// the host's boot, so there it is the current time less the uptime of `roots.Proc("uptime")`;
/// everywhere else it is that btime line. Fails with "wrong uptime format", "wrong btime format",
/// "could not find btime", or a read or number error unchanged.
Result<std::uint64_t> BootTime(
    const common::HostPaths& roots = common::HostPaths::FromEnvironment());

namespace detail {

/// True where the boot time comes from the uptime rather than the btime line: inside an lxc or
/// docker guest.
bool bootTimeFromUptime(const VirtualizationInfo& virt);

/// BootTime below the given roots for a given virtualization answer, at `now_unix` seconds since
/// the epoch.
Result<std::uint64_t> bootTimeAt(const common::HostPaths& roots, const VirtualizationInfo& virt,
                                 std::uint64_t now_unix);

}  // namespace detail

}  // namespace orbisk::probes::host
